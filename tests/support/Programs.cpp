// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Programs.h"

#include <cstdlib>

namespace larkspan::test {

namespace {

// built: the program of this test program's tree; inTree: its path in any tree.
std::string Program(const char* built, const char* inTree)
{
    const char* tree = std::getenv("LARKSPAN_TEST_PROGRAMS");
    if (!tree || !*tree)
        return built;
    return std::string(tree) + "/" + inTree;
}

}  // namespace

std::string LarkspanProgram()
{
    return Program(LARKSPAN_BINARY, "larkspan");
}

std::string GraphToolProgram()
{
    return Program(LARKSPAN_GRAPH_TOOL, "larkspan-graph");
}

std::string RotHelperProgram()
{
    return Program(LARKSPAN_ROT_HELPER, "tests/larkspan_rot_helper");
}

}  // namespace larkspan::test
