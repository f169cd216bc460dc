// SPDX-License-Identifier: GPL-2.0-or-later
// A test suite's kind, said beside its tests and read by tests/CMakeLists.txt
// (tests/TestKinds.cmake) when it configures:
//
//   TEST_KIND(Suite, unit);             in this process (a helper script or a fake peer at most)
//   TEST_KIND(Suite, system);           starts the real programs, a desktop or pipelines; mostly waits
//   TEST_KIND(Suite, busy);             a system test that keeps a core busy while it runs
//   TEST_KIND(Suite, system, threads);  run once more under ThreadSanitizer: threads meet here
//   TEST_KIND(Suite, unit, waits);      in process, but its tests mostly wait (for a bound, a
//                                       pipeline): it takes one slot, not a core's
//   TEST_KIND(Suite, unit, split);      as waits, and long: each of its tests is a ctest test
//                                       of its own, side by side
//
// Every suite of a file has exactly one such line in the same file; the
// configure step names a suite without one and a line without a suite.
#pragma once

#define TEST_KIND(suite, ...) static_assert(sizeof(#suite) > 1, "TEST_KIND needs a suite name")
