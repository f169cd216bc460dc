// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/TryCommand.h"

#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/log/LogText.h"
#include "platform/os/MonotonicTime.h"
#include "platform/text/SystemError.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"
#include "tools/FirstPipelineError.h"
#include "tools/GraphFileCommands.h"
#include "tools/MediaReport.h"
#include "tools/SourceDiagnosis.h"
#include "tools/SourceWatch.h"
#include "tools/ToolExit.h"

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

// Makes a trial recording with a graph file and judges it by reading the result back. TryCommand
// parses the arguments, loads the graph, gives the dump filter a file name and sets up the error
// and source observers before it calls Run. ServeWhileRunning then serves the default main context
// until the deadline or until the graph reports itself stopped. After Pause and Stop the file is
// measured and parsed, and the source diagnosis goes to standard error, as warnings when the file
// holds streams and as plain lines ahead of the failure otherwise.
constexpr double kDefaultSeconds = 5;
// One day, 86400 s. The message in ParseTryOptions spells that number out, so the two must change
// together.
constexpr double kMaxSeconds = 24 * 3600;

struct TTryOptions {
    std::string graphFile;
    double seconds = kDefaultSeconds;
    std::string out;  // empty: a file in a temporary directory
};

// Returns the status so that a caller can report and leave in one statement. Fail would not do
// here, since it returns kExitFailure rather than kExitUsage.
int UsageError(const std::string& text)
{
    std::cerr << "larkspan-graph: " << text << "\nlarkspan-graph: usage: larkspan-graph try GRAPHFILE [SECONDS] "
                 "[--out FILE]\n";
    return kExitUsage;
}

// The options, or the exit status for a command line that cannot be used.
int ParseTryOptions(const std::vector<std::string>& args, TTryOptions& options)
{
    // Collected first and interpreted after the loop, so --out may stand anywhere: "demo.grf --out
    // a.mkv 3" leaves demo.grf and 3 here.
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out") {
            // The bound is tested before args[i + 1] is touched. An empty name is refused because
            // an empty `out` later selects the temporary directory.
            if (i + 1 == args.size() || args[i + 1].empty())
                return UsageError("--out needs a file name");
            // The increment consumes the file name, which would otherwise be taken as a positional
            // argument. When --out is repeated, the last one wins.
            options.out = args[++i];
        } else if (args[i].starts_with("--out=")) {
            options.out = args[i].substr(6);
            if (options.out.empty())
                return UsageError("--out needs a file name");
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.empty() || positional.size() > 2)
        return UsageError("try needs a graph file and at most a number of seconds");
    options.graphFile = positional[0];
    if (positional.size() == 2) {
        const std::string& text = positional[1];
        double seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // The whole text must be consumed, so "3s" fails on its rest. Writing !(seconds > 0)
        // instead of seconds <= 0 also refuses "nan", which from_chars accepts; "inf" fails the
        // upper bound.
        if (error != std::errc() || end != text.data() + text.size() || !(seconds > 0) || seconds > kMaxSeconds)
            return UsageError("SECONDS must be a number above 0 and at most 86400, not \"" + LogText(text) + "\"");
        options.seconds = seconds;
    }
    return kExitOk;
}

// A directory of this run's own, removed with what it holds when this ends.
class TTempDirectory {
public:
    TTempDirectory()
    {
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "larkspan-try-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards. On
        // failure path_ stays empty, which is how the destructor and TryCommand recognise it.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
        else
            error_ = errno;
    }
    ~TTempDirectory()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still names it.
    TTempDirectory(const TTempDirectory&) = delete;
    TTempDirectory& operator=(const TTempDirectory&) = delete;

    const std::string& Path() const { return path_; }
    int Error() const { return error_; }

private:
    std::string path_;
    int error_ = 0;
};

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// Serves the default main context for `seconds`, or until the graph has
// stopped by itself (an error the pipeline posted stops it). True when it
// ran the whole time.
bool ServeWhileRunning(IMediaControl* control, double seconds)
{
    // What the timeout callback needs, passed by pointer because a GLib callback cannot capture.
    // It lives on this function's stack, so the callback must not outlast the g_main_loop_run
    // call.
    struct TWatch {
        IMediaControl* control;
        std::chrono::milliseconds deadline;
        GMainLoop* loop;
        bool stoppedEarly = false;
    };
    const std::unique_ptr<GMainLoop, MainLoopUnref> loop(g_main_loop_new(nullptr, FALSE));
    // Fractions of a millisecond are cut off: 2.5 s becomes 2500 ms. The upper limit on SECONDS
    // keeps the product far inside the integer's range.
    TWatch watch{control, MonotonicNow() + std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)),
                 loop.get()};
    // Removed by its own return before the loop ends.
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<TWatch*>(data);
            OAFilterState state = State_Running;
            // A timeout of 0 asks without waiting, so the main context is not held up. Any answer
            // other than S_OK with State_Stopped, such as a state change still under way, lets the
            // run go on.
            if (w->control->GetState(0, &state) == S_OK && state == State_Stopped)
                w->stoppedEarly = true;
            // The stop is looked at before the deadline, so a graph found stopped on the last tick
            // still counts as stopped early. With a 50 ms tick the run can pass the deadline
            // slightly.
            if (w->stoppedEarly || MonotonicNow() >= w->deadline) {
                g_main_loop_quit(w->loop);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &watch);
    g_main_loop_run(loop.get());
    return !watch.stoppedEarly;
}

// The element that failed, its message, and the layer's text of the failed
// call when that says more (it quotes the message and adds the cause).
std::string FailureText(const std::optional<TFirstPipelineError::TError>& error, const std::string& resultText)
{
    if (!error)
        return resultText.empty() ? "the pipeline posted no error" : resultText;
    // With the message "no device", the result text "no device: busy" is used alone, an empty one
    // leaves "no device", and "access denied" gives "no device (access denied)".
    const std::string said = resultText.starts_with(error->message) ? resultText
                             : resultText.empty()                  ? error->message
                                                                   : error->message + " (" + resultText + ")";
    return LogText(error->path) + ": " + LogText(said);
}

std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

}  // namespace

int TryCommand(const std::vector<std::string>& args)
{
    TTryOptions options;
    if (const int status = ParseTryOptions(args, options); status != kExitOk)
        return status;
    const std::string& path = options.graphFile;

    // Loading, finding the dump filter, naming the file, running and stopping,
    // in the order and through the interfaces graph/GraphLoading.cpp and
    // graph/Recording.cpp use.
    TLoadedGraph loaded = LoadServerGraph(path);
    if (FAILED(loaded.result))
        return Fail(path + ": the server cannot load it: " + loaded.cause);
    for (const std::string& note : loaded.notes)
        Warn(note);
    const ComPtr<IGraphBuilder> graph = std::move(loaded.graph);
    const ComPtr<IBaseFilter> dumpFilter = std::move(loaded.dumpFilter);
    HRESULT hr = S_OK;
    // A graph without a dump filter still loads successfully, so this needs its own test before
    // the pointer is used below.
    if (!dumpFilter)
        return Fail(path + ": Could not find dump filter! No element writes a file (a location-taking sink "
                           "such as filesink), so the server would record nothing");

    // Stays null when --out names the file, so that file is never removed. Otherwise it must live
    // until the end of the function, because ReadMedia still needs the recording.
    std::unique_ptr<TTempDirectory> temporary;
    std::string file = options.out;
    if (file.empty()) {
        temporary = std::make_unique<TTempDirectory>();
        if (temporary->Path().empty())
            return Fail(SystemError("cannot make a temporary directory", temporary->Error()));
        file = temporary->Path() + "/recording";
    }
    ComPtr<IFileSinkFilter> sink;
    // hr is assigned inside the condition so that the message describes whichever call failed.
    // SetFileName is reached only once `sink` is filled.
    if (FAILED(hr = dumpFilter.As(sink)) || FAILED(hr = sink->SetFileName(TextToUtf16(file).c_str(), nullptr)))
        return Fail("the dump filter " + dumpFilter->Name() + " does not take the file: " + SystemErrorText(hr));
    ComPtr<IMediaControl> control;
    if (FAILED(hr = graph.As(control)))
        return Fail("the graph has no run control: " + SystemErrorText(hr));

    // Both observers are created before Run, so that an error posted while the graph starts can be
    // reported if Run fails.
    const TFirstPipelineError firstError(graph.get());
    const TSourceWatch sources(graph.get());
    std::cout << "Recording " << path << " into " << file << " for " << SecondsText(options.seconds) << '\n'
              << std::flush;
    const auto started = MonotonicNow();
    hr = control->Run();
    if (FAILED(hr)) {
        // A failed Run can leave some filters already running. The result of Stop is not stored,
        // so hr still holds the cause for the message.
        control->Stop();
        return Fail(path + ": the graph did not run: " + FailureText(firstError.Error(), SystemErrorText(hr)));
    }
    const bool ranThrough = ServeWhileRunning(control.get(), options.seconds);
    // Taken before Pause and Stop, so the time spent shutting down is not counted as running time.
    const double ran = std::chrono::duration<double>(MonotonicNow() - started).count();
    control->Pause();
    control->Stop();
    // Read once: a late error from a streaming thread must not make the
    // "Failed:" line and the diagnosis disagree.
    const auto failed = firstError.Error();
    // This only reports. The exit status depends on the file, so a run that failed late but left a
    // readable stream still ends with kExitOk.
    if (failed)
        std::cout << "Failed: " << FailureText(failed, {}) << '\n';
    if (!ranThrough)
        std::cout << "The graph stopped by itself after " << SecondsText(ran) << '\n';

    // Which source brought nothing, and why, before what the file holds.
    const std::vector<std::string> diagnosis =
        DiagnoseSources(sources.Sources(), ranThrough ? options.seconds : ran, failed ? failed->path : "");
    // Prints the diagnosis without "warning:", for the paths that end in Fail. A file with streams
    // gets the same lines through Warn.
    const auto tell = [&diagnosis] {
        for (const std::string& line : diagnosis)
            std::cerr << "larkspan-graph: " << line << '\n';
    };
    std::error_code sizeError;
    // The error_code form turns a missing file into a message instead of an exception. An existing
    // file of 0 bytes passes here and is left to ReadMedia.
    const std::uintmax_t bytes = std::filesystem::file_size(file, sizeError);
    if (sizeError) {
        tell();
        return Fail(file + ": nothing was recorded: " + sizeError.message());
    }
    std::cout << "Bytes: " << bytes << '\n' << std::flush;
    const TMediaReport media = ReadMedia(file);
    if (!media.read || media.streams.empty())
        tell();
    else
        for (const std::string& line : diagnosis)
            Warn(line);
    if (!media.read)
        return Fail(file + ": the recording cannot be read back: " + media.error);
    for (std::size_t i = 0; i < media.streams.size(); ++i)
        std::cout << "Stream " << i + 1 << ": " << media.streams[i] << '\n';
    // A negative duration means that the file gave none; 0 is printed as a real value.
    if (media.durationSeconds >= 0)
        std::cout << "Duration: " << SecondsText(media.durationSeconds) << '\n';
    else
        std::cout << "Duration: not told by the file\n";
    if (media.streams.empty())
        return Fail(file + ": the recording holds no stream");
    // The directory goes when `temporary` is destroyed on return, just after this line is printed.
    if (temporary)
        std::cout << "(the file is removed now; --out FILE keeps it)\n";
    return kExitOk;
}
