// SPDX-License-Identifier: GPL-2.0-or-later
// tests/TestKinds.cmake, the configure step's reading of each suite's kind:
// run on the test files of a tiny CMake project, a suite without a kind or
// a kind without a suite stops it with the name; good files give each kind
// its suites.
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

using namespace larkspan::test;

namespace {

const std::string kKinds = std::string(LARKSPAN_SCRIPTS_DIR) + "/../tests/TestKinds.cmake";

// Configures a project whose test files are FILES (name, text) and which
// prints the suites of each kind; the status and both outputs.
ProgramOutput Configure(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files)
{
    // NONE enables no language, so no compiler is needed: the test files are only read as text,
    // not compiled, and may hold nothing but the lines that matter.
    std::string project = "cmake_minimum_required(VERSION 3.25)\nproject(Kinds NONE)\ninclude(" + kKinds +
                          ")\nlarkspan_test_kinds(k";
    for (const auto& [name, text] : files) {
        WriteFile(dir / name, text);
        project += " ${CMAKE_SOURCE_DIR}/" + name;
    }
    // larkspan_test_kinds hands its lists back in variables that start with the given k. CMake
    // expands the inner reference first: with kind set to UNIT, ${k_${kind}} reads k_UNIT. Thread
    // sources are cut down to their file names, so what the tests compare does not depend on the
    // temporary directory.
    project += ")\nforeach(kind UNIT SYSTEM BUSY THREADS WAITS SPLIT)\n  message(STATUS \"${kind}: ${k_${kind}}\")\nendforeach()\n"
               "foreach(source ${k_THREAD_SOURCES})\n  get_filename_component(name ${source} NAME)\n"
               "  message(STATUS \"THREAD_SOURCE: ${name}\")\nendforeach()\n";
    WriteFile(dir / "CMakeLists.txt", project);
    return RunForOutput("cmake", {"-S", dir.Path(), "-B", dir / "build"});
}

TEST_KIND(TestKinds, system);
// Plain has two tests and still appears once. The suite called Waits is of kind system, so a
// reading that mixed up suite names and kinds would show up here. TEST, TEST_F and TEST_P all
// count as tests of a suite.
TEST(TestKinds, EachSuiteLandsInItsKindAndThreadsMarksItsFile)
{
    TempDir dir;
    const ProgramOutput result = Configure(dir, {{"a_test.cpp", "TEST_KIND(Plain, unit);\nTEST(Plain, One) {}\n"
                                                                "TEST(Plain, Two) {}\n"
                                                                "TEST_KIND(Waits, system, threads);\n"
                                                                "TEST_F(Waits, One) {}\n"
                                                                "TEST_KIND(Apart, unit, split);\n"
                                                                "TEST(Apart, One) {}\n"
                                                                "TEST_KIND(Waiting, unit, waits);\n"
                                                                "TEST(Waiting, One) {}\n"},
                                                 {"b_test.cpp", "TEST_KIND(Floods, busy);\nTEST_P(Floods, One) {}\n"}});

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // message(STATUS) puts "-- " in front, and a CMake list prints with semicolons, here in the
    // order of the file. The closing line feed ties the match to the end of the list, so a further
    // suite after Waiting fails it. Apart and Waiting stay in UNIT although SPLIT and WAITS list
    // them again.
    EXPECT_NE(result.out.find("-- UNIT: Plain;Apart;Waiting\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("-- SPLIT: Apart\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("-- WAITS: Waiting\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("-- SYSTEM: Waits\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("-- BUSY: Floods\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("-- THREADS: Waits\n"), std::string::npos) << result.out;
    // The one suite with threads, Waits, marks the whole of a_test.cpp; b_test.cpp has none and
    // must stay out.
    EXPECT_NE(result.out.find("-- THREAD_SOURCE: a_test.cpp\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("THREAD_SOURCE: b_test.cpp"), std::string::npos) << result.out;
}

struct KindFault {
    // Becomes the end of the test's name, for which GoogleTest takes only letters, digits and
    // underscores; two equal names would clash.
    const char* name;
    const char* file;    // the text of the one test file
    const char* named;   // what the configure step's error says
};

// In Unreadable the comma is missing in the first line, and the second gives Known its kind
// properly, so the line that could not be read is the only thing left to report.
const KindFault kKindFaults[] = {
    {"SuiteWithoutKind", "TEST_KIND(Known, unit);\nTEST(Known, A) {}\nTEST(Forgotten, A) {}\n",
     "suite Forgotten has no kind"},
    {"KindWithoutSuite", "TEST_KIND(Known, unit);\nTEST(Known, A) {}\nTEST_KIND(Renamed, system);\n",
     "TEST_KIND(Renamed) names no test of this file"},
    {"TwoKinds", "TEST_KIND(Known, unit);\nTEST_KIND(Known, system);\nTEST(Known, A) {}\n",
     "Known is given a kind twice"},
    {"NoSuchKind", "TEST_KIND(Known, slow);\nTEST(Known, A) {}\n", "Known: 'slow' is not a kind here"},
    {"ThreadsAlone", "TEST_KIND(Known, threads);\nTEST(Known, A) {}\n", "Known has no kind (unit, system or busy), only threads"},
    {"WaitsOnASystemSuite", "TEST_KIND(Known, system, waits);\nTEST(Known, A) {}\n", "Known: waits and split are for unit suites"},
    {"Unreadable", "TEST_KIND(Known unit);\nTEST_KIND(Known, unit);\nTEST(Known, A) {}\n",
     "not read as TEST_KIND(Suite, kind[, threads]);: TEST_KIND(Known unit);"},
};

class TestKindFaults : public ::testing::TestWithParam<KindFault> {};

// A parameterised suite has a name of its own and so needs its own kind, even with TestKinds
// already given one in this file.
TEST_KIND(TestKindFaults, system);
TEST_P(TestKindFaults, StopTheConfigureStepNamingTheFileAndTheSuite)
{
    TempDir dir;
    const ProgramOutput result = Configure(dir, {{"faulty_test.cpp", GetParam().file}});

    EXPECT_NE(result.status, 0) << result.out;
    // CMake wraps a long message; the words are looked for on one line.
    std::string err = result.err;
    for (char& c : err)
        if (c == '\n')
            c = ' ';
    EXPECT_NE(err.find("faulty_test.cpp: "), std::string::npos) << result.err;
    EXPECT_NE(err.find(GetParam().named), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Files, TestKindFaults, ::testing::ValuesIn(kKindFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
