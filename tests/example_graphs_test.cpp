// SPDX-License-Identifier: GPL-2.0-or-later
// Every example graph in examples/graphs, used as a user would: saved and
// checked with larkspan-graph, and its "# Debian packages:" line naming the
// package of every element it uses.
#include "tests/support/Examples.h"
#include "tests/support/LogLines.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace larkspan::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

class ExampleGraph : public ::testing::TestWithParam<std::string> {};

TEST_KIND(ExampleGraph, system);
TEST_P(ExampleGraph, SavesAndLoadsAsTheServerLoadsIt)
{
    TempDir dir;
    const ProgramOutput saved = RunForOutput(GraphToolProgram(), {"save", dir / "g.grf", DescriptionOf(GetParam())});
    if (saved.status != 0 && !MissingElement(saved.err).empty())
        GTEST_SKIP() << "element " << MissingElement(saved.err) << " is not installed";
    ASSERT_EQ(saved.status, 0) << saved.err;
    const ProgramOutput checked = RunForOutput(GraphToolProgram(), {"check", dir / "g.grf"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_THAT(checked.out, HasSubstr("the dump filter is \"dump\""));
}

// The Debian package that holds each file, by dpkg's own records, asked
// once for all of them (each dpkg-query reads the whole database). A file
// no package holds is missing from the answer.
std::map<std::string, std::string> PackagesOwning(const std::set<std::string>& paths)
{
    std::vector<std::string> arguments{"dpkg-query", "-S"};
    std::map<std::string, std::string> asked;  // as dpkg knows it -> as given
    for (const std::string& path : paths) {
        // Plugins are found under /lib, which dpkg knows as /usr/lib.
        const std::string known = path.rfind("/lib", 0) == 0 ? "/usr" + path : path;
        asked[known] = path;
        arguments.push_back(known);
    }
    std::string out;
    RunProgram(arguments, &out);  // not 0 when a file is not found; the others are still answered
    std::map<std::string, std::string> owners;
    for (const std::string& line : TextLines(out)) {
        // "package:arch: /path"
        const std::size_t split = line.find(": ");
        if (split == std::string::npos)
            continue;
        const auto given = asked.find(line.substr(split + 2));
        if (given == asked.end())
            continue;
        const std::string package = line.substr(0, split);
        owners[given->second] = package.substr(0, package.find(':'));  // without ":amd64"
    }
    return owners;
}

// "# Debian packages: pkg (a, b), pkg2 (c)" as pkg -> {a, b}, pkg2 -> {c}.
std::map<std::string, std::set<std::string>> PackagesNamedIn(const std::string& name)
{
    std::map<std::string, std::set<std::string>> named;
    const std::string lead = "# Debian packages:";
    for (const std::string& line : Lines(GraphPath(name))) {
        if (line.rfind(lead, 0) != 0)
            continue;
        // Each group is "package (element, element)", groups split by ", ".
        std::size_t at = lead.size();
        for (std::size_t open; (open = line.find(" (", at)) != std::string::npos;) {
            const std::size_t close = line.find(')', open);
            if (close == std::string::npos)
                break;
            std::string package = line.substr(at, open - at);
            package.erase(0, package.find_first_not_of(" ,"));
            std::istringstream elements(line.substr(open + 2, close - open - 2));
            for (std::string element; std::getline(elements >> std::ws, element, ',');)
                named[package].insert(element);
            at = close + 1;
        }
    }
    return named;
}

TEST_P(ExampleGraph, NamesTheDebianPackageOfEveryElement)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(DescriptionOf(GetParam()).c_str(), &error);
    if (error) {
        const std::string message = error->message;
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        if (!MissingElement(message).empty())
            GTEST_SKIP() << "element " << MissingElement(message) << " is not installed";
        FAIL() << message;
    }
    const auto named = PackagesNamedIn(GetParam());
    ASSERT_FALSE(named.empty()) << "no \"# Debian packages:\" line";
    std::map<std::string, std::string> pluginOf;  // element -> its plugin's file
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        const std::string element = GST_OBJECT_NAME(factory);
        g_value_reset(&item);
        if (element == "capsfilter")
            continue;  // made for caps written between links, not named by the user
        GstPlugin* plugin = GST_PLUGIN(gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory)));
        pluginOf[element] = gst_plugin_get_filename(plugin);
        gst_object_unref(plugin);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    gst_object_unref(pipeline);

    std::set<std::string> files;
    for (const auto& [element, file] : pluginOf)
        files.insert(file);
    const auto owners = PackagesOwning(files);
    for (const auto& [element, file] : pluginOf) {
        const auto owner = owners.find(file);
        ASSERT_TRUE(owner != owners.end()) << element << ": no package holds " << file;
        const auto it = named.find(owner->second);
        EXPECT_TRUE(it != named.end() && it->second.count(element)) << element << " is in " << owner->second;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleGraph, ::testing::ValuesIn(ExampleGraphNames()),
                         [](const auto& info) { return TestName(info.param); });

}  // namespace
