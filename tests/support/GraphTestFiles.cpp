/*
 * Gives graph tests their files, their view of the log, their waiting and their graphs. Waiting
 * runs Qt's event loop on the calling thread, so callbacks delivered there can make the awaited
 * condition true. Log checks work on a position taken when the object is made, and filter lookups
 * share one enumeration loop. Media durations come from GStreamer's discoverer, which blocks until
 * it has an answer or its time is up.
 */
#include "tests/support/GraphTestFiles.h"

#include "platform/CompoundFileWriter.h"
#include "platform/Utf16.h"
#include "ui/DebugLog.h"

#include <QCoreApplication>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

TScratchDir::TScratchDir()
{
    // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
    // directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "larkspan-graph-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TScratchDir::~TScratchDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteGraphFile(const std::string& path, const std::string& description)
{
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for a fatal failure itself.
    ASSERT_EQ(WriteCompoundFile(path, "ActiveMovieGraph", description), S_OK) << path;
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// An error gives 0, so a missing file and an empty one look the same to the caller.
std::uintmax_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

TLogSince::TLogSince() : start_(DebugLog.Count()) {}

std::vector<std::string> TLogSince::Lines() const
{
    std::vector<std::string> all = DebugLog.Lines();
    // The start is held to the log's present size: with a start of 10 and only 4 lines left the
    // range is empty instead of beginning past the end.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(start_, all.size())), all.end()};
}

std::size_t TLogSince::CountOf(const std::string& line) const
{
    const auto lines = Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool TLogSince::AnyContains(const std::string& part) const
{
    const auto lines = Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so a limit of 0 still tests it once, and a
    // condition met during the last turn counts as success.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void PumpFor(std::chrono::milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    // The limit is a second longer than the time asked for, so it is the condition that ends the
    // wait: for 500 ms the limit is 1500 ms.
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, time + std::chrono::seconds(1));
}

ComPtr<IGraphBuilder> GraphFromDescription(const std::string& description, HRESULT* hr)
{
    HRESULT ignored;
    HRESULT& result = hr ? *hr : ignored;
    ComPtr<IGraphBuilder> graph;
    result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IGraphBuilder::iid, graph.put_void());
    if (FAILED(result))
        return {};
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> stream;
    if (FAILED(result = graph.As(persist)) || FAILED(result = CreateMemoryStream(description, stream.put())) ||
        FAILED(result = persist->Load(stream.get())))
        return {};
    return graph;
}

namespace {

void ForEachFilter(IGraphBuilder* graph, const std::function<void(const ComPtr<IBaseFilter>&)>& visit)
{
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put())))
        return;
    filters->Reset();
    ComPtr<IBaseFilter> filter;
    // Only S_OK means a filter was delivered; S_FALSE marks the end and would pass a SUCCEEDED
    // test.
    while (filters->Next(1, filter.put(), nullptr) == S_OK)
        visit(filter);
}

}  // namespace

ComPtr<IBaseFilter> FilterNamed(IGraphBuilder* graph, const std::string& name)
{
    ComPtr<IBaseFilter> found;
    ForEachFilter(graph, [&](const ComPtr<IBaseFilter>& filter) {
        if (filter->Name() == name)
            found = filter;
    });
    return found;
}

std::vector<std::string> FilterNames(IGraphBuilder* graph)
{
    std::vector<std::string> names;
    ForEachFilter(graph, [&](const ComPtr<IBaseFilter>& filter) { names.push_back(filter->Name()); });
    return names;
}

std::optional<double> MediaDurationSeconds(const std::string& path)
{
    GError* error = nullptr;
    // Discovery of one file may take 20 seconds at most.
    GstDiscoverer* discoverer = gst_discoverer_new(20 * GST_SECOND, &error);
    if (!discoverer) {
        g_clear_error(&error);
        return std::nullopt;
    }
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
    std::optional<double> seconds;
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
        // A duration of 0 counts as unknown. Clock times are in nanoseconds, so 1,500,000,000
        // becomes 1.5 seconds.
        if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
            seconds = static_cast<double>(duration) / GST_SECOND;
    }
    if (info)
        g_object_unref(info);
    g_clear_error(&error);
    g_free(uri);
    g_object_unref(discoverer);
    return seconds;
}
