// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/Examples.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace larkspan::test {

namespace {

// Finds the example graph and tuner files below kExamples, joins a graph file's lines into one
// description, and cuts names out of messages and texts for the tests.
bool IsComment(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] == '#';
}

}  // namespace

std::string GraphPath(const std::string& name)
{
    return kExamples + "/graphs/" + name + ".desc";
}

std::string TunerPath(const std::string& name)
{
    return kExamples + "/tuners/" + name;
}

std::vector<std::string> Lines(const std::string& path) { return TextLines(ReadFile(path)); }

std::string DescriptionOf(const std::string& name)
{
    std::string description;
    // A line is left out only when its first character after blanks is '#'; a '#' further along
    // stays in the description.
    for (const std::string& line : Lines(GraphPath(name)))
        if (!IsComment(line))
            description += line + " ";
    return description;
}

std::vector<std::string> ExampleGraphNames()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kExamples + "/graphs"))
        if (entry.path().extension() == ".desc")
            names.push_back(entry.path().stem().string());
    // directory_iterator gives the entries in no specified order; sorting keeps the list the same
    // from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string MissingElement(const std::string& message)
{
    const std::string lead = "no element \"";
    const std::size_t at = message.find(lead);
    if (at == std::string::npos)
        return {};
    // For 'no element "abc"' this gives abc; an unclosed or empty pair of quotes gives "", as does
    // a message without the lead.
    const std::size_t from = at + lead.size(), to = message.find('"', from);
    return to == std::string::npos || to == from ? std::string() : message.substr(from, to - from);
}

// "a-b.c" becomes "a_b_c"; "a-b" and "a.b" both become "a_b", so distinct texts can share a name.
std::string TestName(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

}  // namespace larkspan::test
