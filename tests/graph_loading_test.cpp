// SPDX-License-Identifier: GPL-2.0-or-later
// TfrmMain::LoadGraph with real graph files: what is logged, and what is
// left in Graph, DumpFilter and MediaControl.
#include "app/Main.h"
#include "platform/filtergraph/GstPipelineGraph.h"
#include "platform/log/DebugLog.h"
#include "platform/storage/CompoundFileWriter.h"
#include "platform/text/SystemErrorText.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"
#include "tests/support/TestKind.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace larkspan::test;

namespace {

// The lines that one LoadGraph adds to the DebugLog.
class GraphLoadingTest : public ::testing::Test {
protected:
    // Runs one load and returns only the lines it added, because the mark is set before anything
    // happens. The form keeps its state between calls, so a second call in the same test loads
    // over the first graph.
    std::vector<std::string> LoadFrom(const std::string& fileName)
    {
        const LogMark log;
        // LoadGraph takes no argument and reads the name from here, so it has to be set first.
        form->FileName = fileName;
        form->LoadGraph();
        return log.NewLines();
    }
    // Counts whole lines that are equal, not lines that contain the text.
    static std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line)
    {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // GoogleTest builds the fixture anew for each test, so no graph or log position carries over.
    MainFixture form;
    TempDir dir;
};

struct BadFileCase {
    const char* what;
    // Puts the bad file at the path. The "missing file" row does nothing on purpose, so that the
    // path stays absent.
    std::function<void(const std::string& path)> make;
    std::string logged;  // the code's text as the first line, or a part of it
    std::string cause;   // the second line: the file named, and why, or a part of why
};

TEST_KIND(GraphLoadingTest, unit);
// Each failure logs exactly two lines, the text of the code and then the file with its cause.
// Three rows share "Unspecified error", so only the second line tells plain text, a missing file
// and a directory apart.
TEST_F(GraphLoadingTest, AFileThatCannotBeLoadedLeavesNoGraphAndIsNamedWithItsCause)
{
    const BadFileCase cases[] = {
        {"plain text", [](const std::string& p) { WriteFile(p, "fakesrc ! filesink\n"); }, "Unspecified error",
         "it is not a compound file (graph files are written by \"larkspan-graph save\")"},
        {"missing file", [](const std::string&) {}, "Unspecified error", "No such file or directory"},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "Unspecified error",
         "Is a directory"},
        {"compound file with another stream",
         [](const std::string& p) { ASSERT_EQ(WriteCompoundFile(p, "Contents", "fakesrc ! filesink"), S_OK); },
         SystemErrorText(STG_E_FILENOTFOUND), "it holds no stream \"ActiveMovieGraph\""},
        {"description that does not parse",
         [](const std::string& p) { SaveGraph(p, "videotestsrc ! nosuchelement ! filesink"); },
         "no element \"nosuchelement\"", "no element \"nosuchelement\""},
    };
    int n = 0;
    for (const BadFileCase& c : cases) {
        // The number gives each row its own path, so that none meets what an earlier row created.
        const std::string path = dir / ("bad" + std::to_string(n++) + ".grf");
        c.make(path);
        const auto lines = LoadFrom(path);
        EXPECT_FALSE(form->Graph) << c.what;
        EXPECT_FALSE(form->DumpFilter) << c.what;
        EXPECT_TRUE(form->UseFilterSize) << c.what;
        ASSERT_EQ(lines.size(), 2u) << c.what;
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << c.what << " logged: " << lines[0];
        const std::string named = "Cannot load the graph file \"" + path + "\": ";
        EXPECT_TRUE(lines[1].starts_with(named)) << c.what << " logged: " << lines[1];
        // The search begins behind the file name, so that a match within the path cannot pass for
        // the cause.
        EXPECT_NE(lines[1].find(c.cause, named.size()), std::string::npos) << c.what << " logged: " << lines[1];
    }
}

// A path of exactly `units` UTF-16 units naming a real graph file; the
// directories have non-ASCII names, so bytes and units differ.
std::string GraphFileWithNameOfUnits(const TempDir& dir, std::size_t units)
{
    std::string path = dir.Path();
    // Takes bytes for units, which holds as long as the temporary directory's path is ASCII. It
    // must also be shorter than units, or the subtraction below wraps around.
    std::size_t used = path.size();
    std::string component;
    // 100 letters are 100 units but 200 bytes, which stays below the 255 bytes that Linux file
    // systems usually allow for one name.
    for (int i = 0; i < 100; ++i)
        component += "é";
    // Each round adds 101 units, the letters and a slash, and the loop ends with 20 to 120 left,
    // which fits one file name. From 20 units towards 1024, nine rounds add 909 and leave 95.
    while (units - used > 120) {
        path += component + "/";
        used += 101;
    }
    std::filesystem::create_directories(path);
    // The four characters of ".grf" are part of the count: with 95 units left, 91 letters fill the
    // rest exactly.
    path += std::string(units - used - 4, 'g') + ".grf";
    SaveGraph(path, "fakesrc ! filesink name=dump");
    return path;
}

TEST_F(GraphLoadingTest, NamesUpTo1024Utf16UnitsLoad)
{
    // The limit itself is still allowed. An empty log also means that the file writer was found,
    // since a missing one would have been reported.
    EXPECT_TRUE(LoadFrom(GraphFileWithNameOfUnits(dir, 1024)).empty());
    EXPECT_TRUE(form->Graph);
    ASSERT_TRUE(form->DumpFilter);
    EXPECT_EQ(form->DumpFilter->Name(), "dump");
}

// A graph file named in another code page than UTF-8 loads, and its sibling
// whose name differs in that byte only is a different file.
TEST_F(GraphLoadingTest, ANameThatIsNotUtf8Loads)
{
    // Both files exist and differ only in that byte, so the filter's name tells which one was
    // opened. A load that replaced the byte with a common substitute would not find "latin".
    SaveGraph(dir / "caf\xE9.grf", "fakesrc ! filesink name=latin");
    SaveGraph(dir / "caf\xE8.grf", "fakesrc ! filesink name=other");
    EXPECT_TRUE(LoadFrom(dir / "caf\xE9.grf").empty());
    ASSERT_TRUE(form->DumpFilter);
    EXPECT_EQ(form->DumpFilter->Name(), "latin");
    // The log shows the byte that is not UTF-8 escaped.
    const std::string absent = dir / "caf\xFF.grf";
    // The expected text holds four characters, a backslash and xFF, where the real name has one
    // byte. The slash operator binds before the plus signs, so the path is complete before it is
    // joined to the message.
    EXPECT_EQ(LoadFrom(absent), (std::vector<std::string>{"Unspecified error", "Cannot load the graph file \"" +
                                                                                   dir / "caf\\xFF.grf" +
                                                                                   "\": No such file or directory"}));
}

TEST_F(GraphLoadingTest, LongerNamesFailAsUnspecified)
{
    // One unit beyond the limit. The file exists and holds a good graph, so its length is the only
    // reason to refuse it.
    const std::string path = GraphFileWithNameOfUnits(dir, 1025);
    EXPECT_EQ(LoadFrom(path),
              (std::vector<std::string>{"Unspecified error", "Cannot load the graph file \"" + path +
                                                                 "\": the name is longer than 1024 UTF-16 units"}));
    EXPECT_FALSE(form->Graph);
}

struct DumpFilterCase {
    const char* description;
    std::size_t extraWriters;  // each logs "More than one dump filter found!"
    const char* dumpFilter;    // none: "Could not find dump filter!"
};

// Each file writer met on the walk replaces the one before it, and each replacement logs a line.
// Three writers therefore give two lines and leave "third".
TEST_F(GraphLoadingTest, TheLastFileWriterIsTheDumpFilter)
{
    // A writer inside a bin counts at the place where its bin stands: the last two rows swap the
    // bin and the outer writer, and the result swaps with them.
    const DumpFilterCase cases[] = {
        {"videotestsrc ! fakesink", 0, nullptr},
        {"videotestsrc ! filesink name=one", 0, "one"},
        {"videotestsrc ! tee name=t ! queue ! filesink name=first  t. ! queue ! filesink name=second", 1, "second"},
        {"videotestsrc ! tee name=t ! queue ! filesink name=first  t. ! queue ! filesink name=second  "
         "t. ! queue ! filesink name=third",
         2, "third"},
        {"videotestsrc ! ( name=box queue ! filesink name=inner )", 0, "inner"},
        {"fakesrc ! ( queue ! filesink name=inside ) fakesrc ! filesink name=after", 1, "after"},
        {"fakesrc ! filesink name=before  fakesrc ! ( queue ! filesink name=inside )", 1, "inside"},
    };
    int n = 0;
    for (const DumpFilterCase& c : cases) {
        const std::string path = dir / ("dump" + std::to_string(n++) + ".grf");
        SaveGraph(path, c.description);
        const auto lines = LoadFrom(path);
        EXPECT_TRUE(form->Graph) << c.description;
        EXPECT_EQ(CountOf(lines, "More than one dump filter found!"), c.extraWriters) << c.description;
        EXPECT_EQ(CountOf(lines, "Could not find dump filter!"), c.dumpFilter ? 0u : 1u) << c.description;
        // The total rules out any other line: 2 for the row with three writers, 1 for the row with
        // none.
        EXPECT_EQ(lines.size(), c.extraWriters + (c.dumpFilter ? 0u : 1u)) << c.description;
        if (c.dumpFilter) {
            ASSERT_TRUE(form->DumpFilter) << c.description;
            EXPECT_EQ(form->DumpFilter->Name(), c.dumpFilter);
        } else {
            EXPECT_FALSE(form->DumpFilter) << c.description;
        }
    }
}

// GLib calls this while the watched object is being destroyed. The pointer is the bool given at
// registration, which must still exist at that moment.
void SetFlag(gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }

TEST_F(GraphLoadingTest, LoadingAgainReleasesTheOldGraphEntirely)
{
    const std::string path = dir / "graph.grf";
    SaveGraph(path, "fakesrc ! filesink name=dump");
    LoadFrom(path);
    ASSERT_TRUE(form->Graph);
    ASSERT_TRUE(form->DumpFilter);
    // Filled by hand to add one more reference to the old graph. If the next load did not drop it,
    // the old pipeline would live on.
    ASSERT_EQ(form->Graph.As(form->MediaControl), S_OK);

    bool pipelineGone = false, dumpGone = false;
    GstElement* pipeline = PipelineOf(form->Graph.get());
    // A weak reference reports the end of the object without keeping it alive.
    g_object_weak_ref(G_OBJECT(pipeline), SetFlag, &pipelineGone);
    GstElement* dump = gst_bin_get_by_name(GST_BIN(pipeline), "dump");
    g_object_weak_ref(G_OBJECT(dump), SetFlag, &dumpGone);
    // The lookup returned a reference of its own. If it were kept, the element could not go away
    // and dumpGone would stay false.
    gst_object_unref(dump);

    LoadFrom(path);
    // From here on the old pointers may be dangling, so the test looks only at the flags.
    EXPECT_TRUE(pipelineGone);
    EXPECT_TRUE(dumpGone);
    ASSERT_TRUE(form->Graph);
    // The new graph may well sit where the old one was (that one was freed
    // first): what tells them apart is the pipeline, the old one being gone.
    GstElement* newDump = gst_bin_get_by_name(GST_BIN(PipelineOf(form->Graph.get())), "dump");
    EXPECT_TRUE(newDump);
    if (newDump)
        gst_object_unref(newDump);
    // The load empties MediaControl and does not fetch it from the new graph, whereas DumpFilter
    // is set again.
    EXPECT_FALSE(form->MediaControl);
    EXPECT_TRUE(form->DumpFilter);
    // Reached only if the old object survived. Its callback must then be removed, because it
    // points to a local flag that ends with this test; a destroyed object must not be touched.
    if (!pipelineGone)
        g_object_weak_unref(G_OBJECT(pipeline), SetFlag, &pipelineGone);
    if (!dumpGone)
        g_object_weak_unref(G_OBJECT(dump), SetFlag, &dumpGone);
}

}  // namespace
