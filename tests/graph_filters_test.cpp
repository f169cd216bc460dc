// SPDX-License-Identifier: GPL-2.0-or-later
// The filter graph as the recorder sees it: a pipeline built from a
// description, its elements as filters in the order written, and the file
// writers among them.
#include "platform/com/DirectShow.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/filtergraph/GstPipelineGraph.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

using namespace larkspan::test;

namespace {

// Checks the COM-style face of a GStreamer pipeline from both sides. GraphFromDescription builds
// the graph, the tests call it through interfaces such as IFileSinkFilter, and LocationOf looks
// behind them at the element's own location property. LocationOf needs a name that exists in the
// pipeline, reports a null property as "(none)" and gives back both the copied string and the
// element reference it was handed. A writer takes a new file name only while the pipeline is
// stopped, so the test that starts one returns it to NULL first.
std::string LocationOf(IGraphBuilder* graph, const std::string& name)
{
    GstElement* element = gst_bin_get_by_name(GST_BIN(PipelineOf(graph)), name.c_str());
    gchar* location = nullptr;
    g_object_get(element, "location", &location, nullptr);
    std::string result = location ? location : "(none)";
    g_free(location);
    gst_object_unref(element);
    return result;
}

// names is the expected walk: elements from left to right, with a bin from parentheses followed
// directly by its children.
struct OrderCase {
    const char* description;
    std::vector<std::string> names;
};

TEST_KIND(GraphFiltersTest, unit);
// The order follows the text even across chains that are not linked to each other: the second row
// holds two chains and still gives a to e.
TEST(GraphFiltersTest, FiltersComeInTheOrderOfTheDescription)
{
    const OrderCase cases[] = {
        {"videotestsrc name=a ! fakesink name=b", {"a", "b"}},
        {"fakesrc name=a ! fakesink name=b  fakesrc name=c ! identity name=d ! filesink name=e",
         {"a", "b", "c", "d", "e"}},
        // A bin of the description is listed where it stands, then walked.
        {"fakesrc name=a ! ( name=inner queue name=q ! filesink name=f ) fakesink name=z",
         {"a", "inner", "q", "f", "z"}},
        {"( name=outer ( name=deep filesink name=f ) fakesink name=g ) fakesink name=h",
         {"outer", "deep", "f", "g", "h"}},
        {"filesink name=only", {"only"}},
        // An element that is a bin by nature keeps its insides to itself.
        {"videotestsrc name=v ! jpegenc name=j ! splitmuxsink name=s muxer-factory=matroskamux", {"v", "j", "s"}},
    };
    for (const OrderCase& c : cases) {
        // Starts as a failure, so that S_OK can only come from the call.
        HRESULT hr = E_FAIL;
        const ComPtr<IGraphBuilder> graph = GraphFromDescription(c.description, &hr);
        ASSERT_EQ(hr, S_OK) << c.description;
        EXPECT_EQ(FilterNames(graph.get()), c.names) << c.description;
    }
}

TEST(GraphFiltersTest, EnumeratorResetsAndReportsTheEnd)
{
    const ComPtr<IGraphBuilder> graph = GraphFromDescription("fakesrc name=a ! fakesink name=b");
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(filters.put()), S_OK);
    IBaseFilter* three[3] = {};
    ULONG fetched = 0;
    // Asking for three filters when there are two is not an error: S_FALSE says that fewer came,
    // and fetched says how many are valid.
    EXPECT_EQ(filters->Next(3, three, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    // Next hands over each filter with a reference. Attach takes that reference without adding
    // one, so the ComPtr releases it exactly once.
    auto a = ComPtr<IBaseFilter>::Attach(three[0]);
    auto b = ComPtr<IBaseFilter>::Attach(three[1]);
    EXPECT_EQ(a->Name(), "a");
    EXPECT_EQ(b->Name(), "b");
    ComPtr<IBaseFilter> again;
    // The enumerator is at its end, so nothing is delivered. When only one filter is asked for,
    // the count pointer may be null.
    EXPECT_EQ(filters->Next(1, again.put(), nullptr), S_FALSE);
    ASSERT_EQ(filters->Reset(), S_OK);
    ASSERT_EQ(filters->Next(1, again.put(), nullptr), S_OK);
    EXPECT_EQ(again->Name(), "a");
}

struct WriterCase {
    const char* description;  // the element under test is named x
    bool fileWriter;
};

// What a filter answers depends on the element behind it, so a query with As is how a caller tells
// a file writer from the rest. Both interfaces are offered together or not at all.
TEST(GraphFiltersTest, OnlyFileWritersAnswerFileSinkAndByteCount)
{
    const WriterCase cases[] = {
        {"fakesrc ! filesink name=x", true},
        {"fakesrc ! multifilesink name=x", true},
        {"videotestsrc ! jpegenc ! splitmuxsink name=x muxer-factory=matroskamux", true},
        {"fakesrc ! fakesink name=x", false},
        {"fakesrc ! identity name=x ! fakesink", false},
        {"filesrc name=x location=/dev/null ! fakesink", false},  // a location, but it reads
        {"fakesrc ! ( name=x filesink )", false},                  // the bin itself writes nothing
    };
    for (const WriterCase& c : cases) {
        const ComPtr<IGraphBuilder> graph = GraphFromDescription(c.description);
        // Stops here on a failed build, since the lookup below needs a graph.
        ASSERT_TRUE(graph) << c.description;
        const ComPtr<IBaseFilter> x = FilterNamed(graph.get(), "x");
        ASSERT_TRUE(x) << c.description;
        ComPtr<IFileSinkFilter> fileSink;
        ComPtr<IDumpByteCount> byteCount;
        EXPECT_EQ(SUCCEEDED(x.As(fileSink)), c.fileWriter) << c.description;
        EXPECT_EQ(SUCCEEDED(x.As(byteCount)), c.fileWriter) << c.description;
        if (!c.fileWriter) {
            // The refusal has to be this code, not just any failure.
            EXPECT_EQ(x.As(fileSink), E_NOINTERFACE);
        }
    }
}

TEST(GraphFiltersTest, OneObjectAnswersForTheGraph)
{
    const ComPtr<IGraphBuilder> graph = GraphFromDescription("fakesrc ! fakesink");
    ComPtr<IMediaControl> control;
    ComPtr<IPersistStream> persist;
    ComPtr<IUnknown> fromGraph, fromControl;
    ASSERT_EQ(graph.As(control), S_OK);
    ASSERT_EQ(graph.As(persist), S_OK);
    ASSERT_EQ(graph.As(fromGraph), S_OK);
    ASSERT_EQ(control.As(fromControl), S_OK);
    // COM defines identity by the IUnknown pointer: two interfaces belong to one object exactly
    // when their IUnknown pointers are equal.
    EXPECT_EQ(fromGraph.get(), fromControl.get());
    ComPtr<IFileSinkFilter> notAGraphInterface;
    EXPECT_EQ(graph.As(notAGraphInterface), E_NOINTERFACE);
    // One count for the object: the five references above and this one.
    EXPECT_EQ(graph->AddRef(), 6u);
    // The five left are graph, control, persist, fromGraph and fromControl. The refused query for
    // IFileSinkFilter added none.
    EXPECT_EQ(graph->Release(), 5u);
}

TEST(GraphFiltersTest, SetFileNameSetsTheLocationAsUtf8)
{
    const ComPtr<IGraphBuilder> graph = GraphFromDescription("fakesrc ! filesink name=dump location=old.ts");
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(FilterNamed(graph.get(), "dump").As(sink), S_OK);

    // The characters take one, two and three bytes in UTF-8, so a conversion that handled only
    // ASCII or Latin-1 would show.
    EXPECT_EQ(sink->SetFileName(u"/tmp/Café 東京.ts", nullptr), S_OK);
    EXPECT_EQ(LocationOf(graph.get(), "dump"), "/tmp/Café 東京.ts");
    EXPECT_EQ(sink->SetFileName(u"", nullptr), S_OK);
    EXPECT_EQ(LocationOf(graph.get(), "dump"), "");
    // A null pointer is an error of its own, while the empty name above is accepted.
    EXPECT_EQ(sink->SetFileName(nullptr, nullptr), E_POINTER);
    // Units that no 8-bit text converts to name no file.
    const char16_t loneSurrogate[] = {u'a', 0xD800, 0};
    EXPECT_EQ(sink->SetFileName(loneSurrogate, nullptr), E_INVALIDARG);
    // A refused name leaves the location as it was.
    EXPECT_EQ(LocationOf(graph.get(), "dump"), "");
}

// fileName and location differ only for writers that read their location as a number pattern;
// there every percent sign is doubled.
struct FilterNameCase {
    const char* name;
    // The GStreamer element that the description puts behind fakesrc.
    const char* writer;
    std::string fileName;  // as the scheduler sent it
    std::string location;  // what the writer is given
};

class WriterLocation : public ::testing::TestWithParam<FilterNameCase> {};

TEST_KIND(WriterLocation, unit);
// A name reaches the writer byte for byte; a writer that numbers its files
// gets it as a pattern that stands for exactly that name. GetCurFile gives
// back the name as it was set.
TEST_P(WriterLocation, NamesTheFileExactlyAsSent)
{
    const FilterNameCase& c = GetParam();
    const ComPtr<IGraphBuilder> graph = GraphFromDescription(std::string("fakesrc ! ") + c.writer + " name=dump");
    ASSERT_TRUE(graph);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(FilterNamed(graph.get(), "dump").As(sink), S_OK);
    // Bytes that are not UTF-8, such as \xE9, must survive the way through UTF-16 and back,
    // because the location is compared byte by byte.
    const std::u16string units = TextToUtf16(c.fileName);
    ASSERT_EQ(sink->SetFileName(units.c_str(), nullptr), S_OK);
    // For splitmuxsink "50%d" has to arrive as "50%%d"; formatting turns the pair back into one
    // percent sign instead of inserting a number.
    EXPECT_EQ(LocationOf(graph.get(), "dump"), c.location);
    WString current;
    ASSERT_EQ(sink->GetCurFile(&current, nullptr), S_OK);
    // The doubling stays hidden from the caller: "/r/%05d" comes back unchanged although the
    // element holds "/r/%%05d".
    EXPECT_EQ(current, units);
    EXPECT_EQ(sink->GetCurFile(nullptr, nullptr), E_POINTER);
}

// The full test names read
// GraphFiltersTest/WriterLocation.NamesTheFileExactlyAsSent/FileSinkPercent and so on, which is
// what a test filter must match.
INSTANTIATE_TEST_SUITE_P(
    GraphFiltersTest, WriterLocation,
    ::testing::Values(FilterNameCase{"FileSinkPercent", "filesink", "100%s 50%d %n%%.ts", "100%s 50%d %n%%.ts"},
                      FilterNameCase{"SplitMuxPercent", "splitmuxsink", "100%s 50%d %n%%.ts", "100%%s 50%%d %%n%%%%.ts"},
                      FilterNameCase{"MultiFilePercent", "multifilesink", "/r/%05d", "/r/%%05d"},
                      FilterNameCase{"FileSinkNotUtf8", "filesink", "caf\xE9.ts", "caf\xE9.ts"},
                      FilterNameCase{"SplitMuxNotUtf8", "splitmuxsink", "caf\xE8 %.ts", "caf\xE8 %%.ts"},
                      FilterNameCase{"FileSinkAccents", "filesink", "Caf\xC3\xA9 \xE6\x9D\xB1.ts", "Caf\xC3\xA9 \xE6\x9D\xB1.ts"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphFiltersTest, SetFileNameIsRefusedUnlessTheGraphIsStopped)
{
    TempDir dir;
    // The path is quoted so that a blank in it would not end the property value.
    const ComPtr<IGraphBuilder> graph =
        GraphFromDescription("fakesrc ! filesink name=dump location=\"" + (dir / "open.bin") + "\"");
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(FilterNamed(graph.get(), "dump").As(sink), S_OK);
    GstElement* pipeline = PipelineOf(graph.get());

    // A file writer keeps its file open in READY as in PAUSED.
    for (GstState state : {GST_STATE_PAUSED, GST_STATE_READY}) {
        // Only an outright failure counts. A change to PAUSED may finish later and report that it
        // is still under way.
        ASSERT_NE(gst_element_set_state(pipeline, state), GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(sink->SetFileName(u"/tmp/elsewhere.bin", nullptr), VFW_E_WRONG_STATE)
            << gst_element_state_get_name(state);
        // The refused call must not touch the name of the file that is open.
        EXPECT_EQ(LocationOf(graph.get(), "dump"), dir / "open.bin");
    }
    // The code needs a text, or a caller that logs the refusal would write an empty line.
    EXPECT_FALSE(SystemErrorText(VFW_E_WRONG_STATE).empty());

    // NULL closes the file, and only then is a new name accepted. GStreamer also requires an
    // element to be in NULL before it is freed.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    EXPECT_EQ(sink->SetFileName(u"/tmp/elsewhere.bin", nullptr), S_OK);
    EXPECT_EQ(LocationOf(graph.get(), "dump"), "/tmp/elsewhere.bin");
}

TEST(GraphFiltersTest, ByteCountFailsWithoutAStaticSinkPad)
{
    // splitmuxsink creates its input pads on request, so there is no fixed pad at which bytes
    // could be counted. The interface is still offered, and the failure shows only in the call.
    const ComPtr<IGraphBuilder> graph = GraphFromDescription("videotestsrc ! jpegenc ! splitmuxsink name=dump muxer-factory=matroskamux");
    ComPtr<IDumpByteCount> count;
    ASSERT_EQ(FilterNamed(graph.get(), "dump").As(count), S_OK);
    std::int64_t bytes = 42;
    EXPECT_TRUE(FAILED(count->GetByteCount(&bytes)));
    EXPECT_EQ(count->GetByteCount(nullptr), E_POINTER);
}

struct LoadFailureCase {
    // A std::string rather than a char pointer, because one row has a zero byte inside: 7
    // characters, the zero and 11 more make the 19 passed as its length.
    std::string description;
    std::string textPart;  // what the failure's text must carry
};

TEST(GraphFiltersTest, DescriptionsThatDoNotBuildFailWithGStreamersMessage)
{
    // The rows fail for different reasons: an unknown element, a bad property value, broken
    // syntax, nothing to build, and text refused before parsing. A zero byte inside the text
    // belongs to the last group, while one at the very end is accepted by the next test.
    const LoadFailureCase cases[] = {
        {"videotestsrc ! nosuchelement ! fakesink", "no element \"nosuchelement\""},
        {"fakesrc ! fakesink silent=maybe", "silent"},
        {"fakesrc ! ! fakesink", "syntax error"},
        {"", "empty pipeline"},
        {"fakesrc ! \xFF\xFE", "not UTF-8"},
        {std::string("fakesrc\0 ! fakesink", 19), "not UTF-8"},
    };
    for (const LoadFailureCase& c : cases) {
        // Starts as success, so that the failure checked below must have been written by the call.
        HRESULT hr = S_OK;
        EXPECT_FALSE(GraphFromDescription(c.description, &hr)) << c.description;
        EXPECT_TRUE(FAILED(hr)) << c.description;
        // The code must lead to the message of this very failure, with details such as the
        // element's name, and not to one fixed text.
        EXPECT_NE(SystemErrorText(hr).find(c.textPart), std::string::npos)
            << c.description << " gave: " << SystemErrorText(hr);
    }
}

TEST(GraphFiltersTest, ATrailingZeroAfterTheDescriptionIsForgiven)
{
    HRESULT hr = E_FAIL;
    // 33 counts the 32 visible characters and the zero, so the zero really is part of the string
    // passed on.
    const ComPtr<IGraphBuilder> graph = GraphFromDescription(std::string("fakesrc name=a ! fakesink name=s\0", 33), &hr);
    EXPECT_EQ(hr, S_OK);
    // A std::string compares by length too, so a zero left hanging on the last name would make "s"
    // differ.
    EXPECT_EQ(FilterNames(graph.get()), (std::vector<std::string>{"a", "s"}));
}

TEST(GraphFiltersTest, OnlyFilterGraphsCanBeCreated)
{
    ComPtr<IGraphBuilder> graph;
    // Any class id other than CLSID_FilterGraph serves here.
    const CLSID other{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // The interface asked for is one that graphs do have, so the class id alone is the reason for
    // the refusal.
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::iid, graph.put_void()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(graph);
    ComPtr<IStorage> notAGraph;
    // The reverse case: the class is known but lacks the interface, which gives a different code.
    // The pointer stays empty either way.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IStorage::iid, notAGraph.put_void()),
              E_NOINTERFACE);
    EXPECT_FALSE(notAGraph);
}

}  // namespace
