// SPDX-License-Identifier: GPL-2.0-or-later
// GStreamer's debug log through the program's log: the line each message
// becomes (escaped, the object by its path, the level and the category), the
// object's name as a path read without waiting for a lock, and the route:
// ERROR lines to the log, the detailed levels not, GStreamer's own handler
// never installed.
#include "platform/gst/GstDebugLog.h"
#include "platform/gst/GstRef.h"
#include "platform/gst/LoggedCause.h"
#include "platform/log/PlatformLog.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Tests the way of a GStreamer message into the program's log in three stages. GstDebugLine turns
// the parts of a message into text and is fed from a table; GstDebugObjectName finds the object's
// path and is tried on the elements of NestedPipeline; the route tests send messages through
// gst_debug_log and read what arrives with TakenLines. The names stay raw until the line is built,
// which is where escaping happens. The route tests rely on the handler that the test main installs
// before GStreamer starts. Handlers, categories and thresholds belong to the whole process, so a
// change made in one test can reach the next.
struct DebugLineCase {
    const char* name;
    GstDebugLevel level;
    std::string category;
    // Empty when the message concerns no object; the line then has the colon directly after the
    // category.
    std::string object;
    std::string message;
    std::string line;
};

// The doubled backslashes stand for the visible text \x0D, so a CR LF in a name or message can
// never start a new log line: "a", CR, LF, "FORGED" becomes a\x0D\x0AFORGED. In the last row the
// byte E9 stands alone, which is not valid UTF-8, and is written as \xE9.
const DebugLineCase kDebugLines[] = {
    {"ErrorOfAnElement", GST_LEVEL_ERROR, "souphttpsrc", "/GstPipeline:pipeline0/GstSoupHTTPSrc:src",
     "Error receiving data: Connection reset by peer",
     "GStreamer ERROR souphttpsrc /GstPipeline:pipeline0/GstSoupHTTPSrc:src: Error receiving data: Connection reset "
     "by peer"},
    {"NameHoldingCrLf", GST_LEVEL_ERROR, "souphttpsrc", "/GstPipeline:pipeline0/GstSoupHTTPSrc:a\r\nFORGED", "gone",
     "GStreamer ERROR souphttpsrc /GstPipeline:pipeline0/GstSoupHTTPSrc:a\\x0D\\x0AFORGED: gone"},
    {"MessageWithColourAndLineBreaks", GST_LEVEL_WARNING, "basesrc", "/GstPipeline:p/GstFileSrc:f",
     "\x1b[31;01mred\x1b[00m\r\nFORGED\n", "GStreamer WARN basesrc /GstPipeline:p/GstFileSrc:f: \\x1B[31;01mred\\x1B[00m"
                                         "\\x0D\\x0AFORGED\\x0A"},
    {"NoObject", GST_LEVEL_INFO, "GST_INIT", "", "Initializing", "GStreamer INFO GST_INIT: Initializing"},
    {"NotUtf8", GST_LEVEL_DEBUG, "filesrc", "/GstPipeline:p/GstFileSrc:Caf\xe9", "x",
     "GStreamer DEBUG filesrc /GstPipeline:p/GstFileSrc:Caf\\xE9: x"},
};

// gtest finds this by its name and prints the case's name in reports; otherwise it would dump the
// raw bytes of the struct.
void PrintTo(const DebugLineCase& c, std::ostream* out)
{
    *out << c.name;
}

class GstDebugLines : public ::testing::TestWithParam<DebugLineCase> {};

TEST_KIND(GstDebugLines, unit);
TEST_P(GstDebugLines, AreOneEscapedLineNamingLevelCategoryAndObject)
{
    const DebugLineCase& c = GetParam();
    // Called without a source, so the line ends with the message; the next test passes one and
    // gets the part in brackets.
    EXPECT_EQ(GstDebugLine(c.level, c.category, c.object, c.message), c.line);
}

INSTANTIATE_TEST_SUITE_P(Messages, GstDebugLines, ::testing::ValuesIn(kDebugLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(GstDebugLineSource, unit);
TEST(GstDebugLineSource, FollowsTheMessageWithTimeThreadAndPlace)
{
    // 3723456789012 ns is 3723 s and a remainder of 456789012 ns; 3723 = 3600 + 2 * 60 + 3, hence
    // 1:02:03.456789012. The thread is a made-up address that is only printed. The function name
    // ends in CR LF to show that this part is escaped too.
    const GstDebugSource source{"gstbasesrc.c", 3132, "gst_base_src_loop\r\n", reinterpret_cast<const void*>(0x1234),
                                std::chrono::nanoseconds(3723456789012)};
    EXPECT_EQ(GstDebugLine(GST_LEVEL_LOG, "basesrc", "/GstPipeline:p/GstFileSrc:f", "pushing", &source),
              "GStreamer LOG basesrc /GstPipeline:p/GstFileSrc:f: pushing "
              "(1:02:03.456789012, thread 0x1234, gstbasesrc.c:3132 gst_base_src_loop\\x0D\\x0A)");
}

// A pipeline holding a bin that holds an element named with CR LF.
struct NestedPipeline {
    NestedPipeline()
    {
        // New elements carry a floating reference, which gst_bin_add takes over. The pipeline thus
        // owns the bin and the bin owns the source, and neither needs an unref here.
        GstElement* bin = gst_bin_new("inner");
        source = gst_element_factory_make("filesrc", "a\r\nFORGED");
        gst_bin_add(GST_BIN(pipeline.get()), bin);
        gst_bin_add(GST_BIN(bin), source);
    }
    // This initializer runs before the constructor's body, which already needs the pipeline.
    // Releasing it releases the whole tree, so source is valid only while this object lives.
    GstRef<GstElement> pipeline = GstRef<GstElement>::AdoptFloating(gst_pipeline_new("p"));
    GstElement* source = nullptr;  // the pipeline's
};

// The path as GStreamer itself builds it, to compare with. The returned string belongs to the
// caller and is copied before it is freed.
std::string PathString(gpointer object)
{
    gchar* path = gst_object_get_path_string(GST_OBJECT(object));
    std::string text = path;
    g_free(path);
    return text;
}

TEST_KIND(GstDebugObjectNames, unit);
TEST(GstDebugObjectNames, AreThePathGStreamerGivesElementsAndPads)
{
    NestedPipeline nested;
    // gst_element_get_static_pad returns a reference that the caller must give back, so it is
    // adopted here.
    const auto pad = GstRef<GstPad>::Adopt(gst_element_get_static_pad(nested.source, "src"));
    // Spelled out once, with the CR LF unescaped, so that the test does not rest on GStreamer's
    // function alone.
    EXPECT_EQ(GstDebugObjectName(G_OBJECT(nested.source)), "/GstPipeline:p/GstBin:inner/GstFileSrc:a\r\nFORGED");
    for (gpointer object : {gpointer(nested.pipeline.get()), gpointer(nested.source), gpointer(pad.get())})
        EXPECT_EQ(GstDebugObjectName(G_OBJECT(object)), PathString(object));
    // The empty name is what GstDebugLine takes as a message without an object.
    EXPECT_EQ(GstDebugObjectName(nullptr), "");
}

TEST(GstDebugObjectNames, StopAtALockThatIsHeld)
{
    NestedPipeline nested;
    // As when an element logs under its parent's lock, or another thread holds it.
    GstObject* bin = GST_OBJECT_PARENT(nested.source);
    // The lock is not recursive and this same thread holds it, so a name reader that waited for it
    // would hang the test.
    GST_OBJECT_LOCK(bin);
    const std::string underBin = GstDebugObjectName(G_OBJECT(nested.source));
    GST_OBJECT_UNLOCK(bin);
    // The locked bin is still named, but its parent is not read: "..." stands for the rest of the
    // path above it.
    EXPECT_EQ(underBin, ".../GstBin:inner/GstFileSrc:a\r\nFORGED");

    GST_OBJECT_LOCK(nested.source);
    const std::string underItself = GstDebugObjectName(G_OBJECT(nested.source));
    GST_OBJECT_UNLOCK(nested.source);
    // With the source itself locked, not even its parent can be read, so the path stops one step
    // earlier.
    EXPECT_EQ(underItself, ".../GstFileSrc:a\r\nFORGED");
}

TEST(GstDebugObjectNames, NameAnotherObjectByTypeAndAddress)
{
    // A plain GObject is not a GstObject and has neither name nor parent to build a path from.
    gpointer plain = g_object_new(G_TYPE_OBJECT, nullptr);
    char address[32];
    // Formatted with %p like the expected name; 32 characters hold "0x", 16 digits and the
    // terminator with room to spare.
    std::snprintf(address, sizeof address, "%p", plain);
    EXPECT_EQ(GstDebugObjectName(G_OBJECT(plain)), std::string("GObject@") + address);
    g_object_unref(plain);
}

// Lines taken from PlatformLog while it lives.
class TakenLines {
public:
    TakenLines()
    {
        // The route keeps a pointer to this object. The lock is needed because lines may be logged
        // from any thread while a test reads them.
        PlatformLog::RouteForTesting([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    // The destructor's body runs before the members are destroyed, so the route is gone before
    // mutex_ and lines_ are.
    ~TakenLines() { PlatformLog::RouteForTesting({}); }
    std::vector<std::string> Lines()
    {
        // Returns a copy made under the lock, so the caller can compare it while further lines
        // arrive.
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Searches GStreamer's list of categories and returns null when none has the name. g_slist_free
// releases only the list; the categories are GStreamer's, so the returned pointer stays usable.
GstDebugCategory* CategoryNamed(const std::string& name)
{
    GstDebugCategory* found = nullptr;
    GSList* categories = gst_debug_get_all_categories();
    for (GSList* item = categories; item; item = item->next)
        if (gst_debug_category_get_name(static_cast<GstDebugCategory*>(item->data)) == name)
            found = static_cast<GstDebugCategory*>(item->data);
    g_slist_free(categories);
    return found;
}

TEST_KIND(GstDebugRoute, unit);
TEST(GstDebugRoute, TakesTheRaisedErrorLinesIntoTheLogEscaped)
{
    const auto pipeline = GstRef<GstElement>::AdoptFloating(gst_pipeline_new("web"));
    // Making the element also loads its plugin, and with it the category looked up below. The
    // result is null where the plugin is not installed.
    GstElement* source = gst_element_factory_make("souphttpsrc", "a\r\nFORGED");
    ASSERT_NE(source, nullptr);
    gst_bin_add(GST_BIN(pipeline.get()), source);
    // As the pipeline watch does for each pipeline: souphttpsrc's category
    // raised to ERROR.
    WatchLoggedCauses();
    GstDebugCategory* category = CategoryNamed("souphttpsrc");
    ASSERT_NE(category, nullptr);
    // At least ERROR, not exactly ERROR, because GST_DEBUG in the environment may have set a more
    // detailed level.
    ASSERT_GE(gst_debug_category_get_threshold(category), GST_LEVEL_ERROR);

    TakenLines taken;
    // The CR LF comes in through the %s argument, so it is the formatted message that has to be
    // escaped, not just the format.
    gst_debug_log(category, GST_LEVEL_ERROR, "gstsouphttpsrc.c", "gst_soup_http_src_read", 1, G_OBJECT(source),
                  "Error receiving data: %s", "Connection reset\r\nFORGED by peer");
    EXPECT_EQ(taken.Lines(), std::vector<std::string>{"GStreamer ERROR souphttpsrc /GstPipeline:web/GstSoupHTTPSrc:"
                                                      "a\\x0D\\x0AFORGED: Error receiving data: Connection "
                                                      "reset\\x0D\\x0AFORGED by peer"});
    // The cause is kept for the element's failure as before.
    EXPECT_EQ(LoggedCause(GST_OBJECT(source)), "Error receiving data: Connection reset\r\nFORGED by peer");
    // Drops what was kept, so that no cause from this test is left for a later one.
    ForgetLoggedCauses();
}

TEST(GstDebugRoute, LeavesTheDetailedLevelsOutOfTheLog)
{
    GstDebugCategory* category = nullptr;
    GST_DEBUG_CATEGORY_INIT(category, "larkspantest", 0, "the route's test");
    // Lets all three messages below pass the category's own threshold, so a line that is missing
    // was left out by the route.
    gst_debug_category_set_threshold(category, GST_LEVEL_LOG);
    TakenLines taken;
    gst_debug_log(category, GST_LEVEL_WARNING, "t.c", "f", 1, nullptr, "a warning");
    gst_debug_log(category, GST_LEVEL_LOG, "t.c", "f", 2, nullptr, "a detail");
    gst_debug_log(category, GST_LEVEL_ERROR, "t.c", "f", 3, nullptr, "an error");
    // Silences the category again before the check, since it stays registered for the rest of the
    // process.
    gst_debug_category_set_threshold(category, GST_LEVEL_NONE);
    EXPECT_EQ(taken.Lines(), std::vector<std::string>{"GStreamer ERROR larkspantest: an error"});
}

TEST(GstDebugRoute, ReplacesGStreamersOwnHandler)
{
    // The program's handler was installed before gst_init (the test main
    // starts the engine as the program does): GStreamer's was never added,
    // unless GST_DEBUG_FILE asks for it.
    if (const char* file = g_getenv("GST_DEBUG_FILE"); file && *file)
        GTEST_SKIP() << "GST_DEBUG_FILE is set";
    // The call returns how many handlers it removed, so 0 means that GStreamer's default one was
    // not installed.
    EXPECT_EQ(gst_debug_remove_log_function(gst_debug_log_default), 0u);
}

}  // namespace
