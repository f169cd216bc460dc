// What the graph tests share: a scratch directory, graph files written as
// the graph tool writes them, lines added to the DebugLog during a test, the
// event loop turned while waiting, and the length of a recording.
#pragma once

#include "platform/DirectShow.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A fresh directory, removed with everything in it at the end of the scope.
class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    // The directory with its trailing '/'.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// A graph file holding description, written by the graph tool's writer.
void WriteGraphFile(const std::string& path, const std::string& description);
void WriteTextFile(const std::string& path, const std::string& text);
std::uintmax_t FileSize(const std::string& path);

// The DebugLog lines added since this object was made.
class TLogSince {
public:
    TLogSince();
    std::vector<std::string> Lines() const;
    std::size_t CountOf(const std::string& line) const;
    bool AnyContains(const std::string& part) const;

private:
    std::size_t start_;
};

// Turns the event loop (and with it GLib's default context) until done()
// or the limit; returns done().
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
void PumpFor(std::chrono::milliseconds time);

// A graph of the layer loaded from description, or none (the code in *hr).
ComPtr<IGraphBuilder> GraphFromDescription(const std::string& description, HRESULT* hr = nullptr);

// The filter named name in graph, or none.
ComPtr<IBaseFilter> FilterNamed(IGraphBuilder* graph, const std::string& name);
// The names of graph's filters in enumeration order.
std::vector<std::string> FilterNames(IGraphBuilder* graph);

// The duration in seconds that a player reads from a media file; none when
// the file has no readable duration.
std::optional<double> MediaDurationSeconds(const std::string& path);
