// SPDX-License-Identifier: GPL-2.0-or-later
// The programs the tests start: those of the tree this test program was
// built in or, when LARKSPAN_TEST_PROGRAMS names a build tree, that tree's.
// The sanitizer trees have their system tests run so: by a plain tree's
// test program, starting the instrumented programs (tests/CMakeLists.txt).
#pragma once

#include <string>

namespace larkspan::test {

// The server, larkspan.
std::string LarkspanProgram();
// The graph tool, larkspan-graph.
std::string GraphToolProgram();
// A process that registers in the running object table and waits.
std::string RotHelperProgram();

}  // namespace larkspan::test
