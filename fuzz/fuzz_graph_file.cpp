// SPDX-License-Identifier: GPL-2.0-or-later
// Graph-file loading over arbitrary bytes, through the same layer the server
// uses: the bytes as a file (compound-file check, storage, its streams, the
// server's LoadServerGraph) and the same bytes as a graph description
// loaded into a fresh graph. Each graph is then walked for its filters and
// its dump filter.
//
// Restricted on purpose: a description can name any element, and an element
// opens its device, file or socket only on its way out of NULL. So the
// fuzzer only parses and inspects, never runs, pauses or readies a graph,
// and checks that every element is still in NULL; keep it so.
#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/gst/BinWalk.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/filtergraph/GstFilterEnum.h"
#include "platform/filtergraph/GstPipelineGraph.h"
#include "platform/storage/CompoundFile.h"
#include "platform/storage/GraphFile.h"
#include "platform/storage/MemoryStream.h"
#include "platform/text/Utf16.h"

#include <gst/gst.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr unsigned char kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// A stream longer than any input cannot come from the file: reading stops here.
constexpr std::size_t kMaxStreamBytes = 16 << 20;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// GStreamer 1.22.0's parser dereferences a null pointer on some malformed
// descriptions that link element references, such as "a. ! b." and
// "t. ! queue !". The fault lies in GStreamer's grammar, and no check of ours
// could tell such a text apart from a good one without repeating that
// grammar, so the server does not guard against it. The fuzzer steers around
// it: a description with a dot (every reference has one) is first parsed in
// a child process that does nothing else, and is left alone when the child
// dies. Text that loading refuses before parsing (not UTF-8, a zero byte
// inside) needs no such look.
bool ParserDiesOn(std::string_view description)
{
    while (!description.empty() && description.back() == '\0')
        description.remove_suffix(1);
    if (description.find('.') == std::string_view::npos || description.find('\0') != std::string_view::npos ||
        !g_utf8_validate(description.data(), static_cast<gssize>(description.size()), nullptr))
        return false;
    const std::string text(description);
    const pid_t child = fork();
    if (child == 0) {
        // Dies plainly: no sanitizer report, no crash file from libFuzzer.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
            sigaction(signal, &plain, nullptr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        GError* error = nullptr;
        gst_parse_launch_full(text.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
        _exit(0);
    }
    Check(child > 0);
    // The child of a process with threads may find a lock (GLib's type lock)
    // taken for good by a thread that the fork left behind: one that has not
    // ended in 10 s counts as dying, and the text is left alone.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        Check(ended == 0 || errno == EINTR);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0)
                Check(errno == EINTR);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The one file that holds each input in turn, in a directory of its own.
struct InputFile {
    fs::path directory;
    fs::path path;
    std::u16string name;

    ~InputFile()
    {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
};

InputFile theInput;

void Write(const InputFile& input, std::string_view bytes)
{
    std::ofstream out(input.path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    Check(out.good());
}

ComPtr<IGraphBuilder> NewGraph()
{
    ComPtr<IGraphBuilder> graph;
    const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                        IGraphBuilder::iid, graph.put_void());
    Check(SUCCEEDED(hr) && graph);
    return graph;
}

// Reads a stream to its end in pieces of uneven sizes, into text; the
// count it gives never exceeds what was asked for.
void ReadToEnd(IStream* stream, std::string& text)
{
    static constexpr ULONG kPieces[] = {1, 7, 512, 4096};
    char buffer[4096];
    std::size_t total = 0;
    for (std::size_t i = 0; total <= kMaxStreamBytes; ++i) {
        const ULONG wanted = kPieces[i % std::size(kPieces)];
        ULONG got = wanted + 1;
        if (FAILED(stream->Read(buffer, wanted, &got))) {
            Check(got == 0);
            return;
        }
        Check(got <= wanted);
        if (got == 0)
            return;
        text.append(buffer, got);
        total += got;
    }
}

// The compound-file layer on its own: the check, the storage and a few
// streams, read to their ends; graphStream gets the description as the
// server reads it. Returns StgIsStorageFile's answer.
HRESULT CheckStorage(const InputFile& input, std::string_view bytes, std::string& graphStream)
{
    const HRESULT isStorage = StgIsStorageFile(input.name.c_str());
    if (bytes.size() < sizeof kCompoundSignature ||
        std::memcmp(bytes.data(), kCompoundSignature, sizeof kCompoundSignature) != 0)
        Check(isStorage == S_FALSE);

    ComPtr<IStorage> storage;
    const HRESULT opened = StgOpenStorage(input.name.c_str(), nullptr,
                                          STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READ, nullptr, 0,
                                          storage.put());
    Check(SUCCEEDED(opened) == (isStorage == S_OK));
    Check(static_cast<bool>(storage) == SUCCEEDED(opened));
    if (!storage)
        return isStorage;
    for (const char16_t* streamName : {kGraphStreamName, u"", u"Root Entry", u"\u0001CompObj"}) {
        ComPtr<IStream> stream;
        const HRESULT hr = storage->OpenStream(streamName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, stream.put());
        Check(static_cast<bool>(stream) == SUCCEEDED(hr));
        std::string text;
        if (stream)
            ReadToEnd(stream.get(), text);
    }
    // The description as the server reads it; nothing when it would refuse it.
    TGraphFile file;
    if (SUCCEEDED(OpenGraphFile(input.path.string(), file)) &&
        FAILED(ReadGraphDescription(file.stream.get(), graphStream)))
        graphStream.clear();
    return isStorage;
}

// A loaded graph as the server and the tool look at it: its filters with
// their names, its dump filter, and nothing out of NULL.
void CheckGraph(IGraphBuilder* graph)
{
    ComPtr<IBaseFilter> dumpFilter;
    const bool found = FindDumpFilterIn(graph, dumpFilter, [](const std::string&) {});
    Check(found == static_cast<bool>(dumpFilter));
    if (dumpFilter) {
        ComPtr<IFileSinkFilter> fileSink;
        Check(SUCCEEDED(dumpFilter.As(fileSink)));
    }

    ComPtr<IEnumFilters> filters;
    Check(SUCCEEDED(graph->EnumFilters(filters.put())));
    IBaseFilter* batch[3] = {};
    for (ULONG fetched = 3; fetched == 3;) {
        fetched = 0;
        filters->Next(3, batch, &fetched);
        Check(fetched <= 3);
        for (ULONG i = 0; i < fetched; ++i) {
            const ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Attach(batch[i]);
            (void)filter->Name();
            (void)filter->FactoryName();
        }
    }

    GstElement* pipeline = PipelineOf(graph);
    Check(pipeline != nullptr);
    Check(GST_STATE(pipeline) == GST_STATE_NULL && GST_STATE_PENDING(pipeline) == GST_STATE_VOID_PENDING);
    for (const GstRef<GstElement>& element : ElementsInDescriptionOrder(GST_BIN(pipeline)))
        Check(GST_STATE(element.get()) == GST_STATE_NULL);
}

// Keeps the output readable: libgsf reports a broken file by warnings and
// by failed assertions on its contents, thousands of them in a run. What
// else GLib, GStreamer or libgsf say at critical level is still shown.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    if (!(level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)))
        return G_LOG_WRITER_HANDLED;
    for (gsize i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0 &&
            std::string_view(static_cast<const char*>(fields[i].value)).starts_with("libgsf"))
            return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_log_set_writer_func(WriteLog, nullptr, nullptr);
    // No element may reach a display, even one that looks for it early.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    CoInitialize();

    std::string pattern = (fs::temp_directory_path() / "fuzz_graph_file.XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    theInput.directory = pattern;
    theInput.path = theInput.directory / "input.grf";
    theInput.name = TextToUtf16(theInput.path.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The bytes as a graph file.
    Write(theInput, bytes);
    std::string graphStream;
    const HRESULT isStorage = CheckStorage(theInput, bytes, graphStream);
    if (!ParserDiesOn(graphStream)) {
        const TLoadedGraph loaded = LoadServerGraph(theInput.path.string());
        if (isStorage != S_OK)
            Check(loaded.result == E_FAIL);
        Check(static_cast<bool>(loaded.graph) == SUCCEEDED(loaded.result));
        Check(loaded.cause.empty() == SUCCEEDED(loaded.result));
        Check(!loaded.dumpFilter || loaded.graph);
        if (loaded.graph)
            CheckGraph(loaded.graph.get());
    }

    // The same bytes as the description a graph file's stream holds.
    if (!ParserDiesOn(bytes)) {
        const ComPtr<IGraphBuilder> graph = NewGraph();
        ComPtr<IPersistStream> persist;
        Check(SUCCEEDED(graph.As(persist)));
        ComPtr<IStream> stream;
        Check(SUCCEEDED(CreateMemoryStream(std::string(bytes), stream.put())));
        persist->Load(stream.get());
        CheckGraph(graph.get());
    }
    return 0;
}
