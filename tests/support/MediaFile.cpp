#include "tests/support/MediaFile.h"

#include <gst/pbutils/pbutils.h>

#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace larkspan::test {

double MediaDurationSeconds(const std::string& path)
{
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    if (!discoverer) {
        g_clear_error(&error);
        return -1;
    }
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
    double seconds = -1;
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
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

ProbedMedia ProbeMedia(const std::string& path)
{
    std::string json;
    ProbedMedia media;
    if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of", "json", path},
                   &json) != 0)
        return media;
    media.video = json.find("\"codec_type\": \"video\"") != std::string::npos;
    const std::string key = "\"duration\": \"";
    if (const auto at = json.find(key); at != std::string::npos) {
        try {
            media.duration = std::stod(json.substr(at + key.size()));
        } catch (const std::exception&) {
            media.duration = -1;
        }
    }
    return media;
}

std::int64_t FileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

bool WaitForFileSize(const std::string& path, std::int64_t atLeast, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (FileSize(path) < atLeast) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string collected;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            collected.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out)
        *out = std::move(collected);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SaveGraph(const std::string& graphFile, const std::string& description)
{
    if (RunProgram({LARKSPAN_GRAPH_TOOL, "save", graphFile, description}) != 0)
        throw std::runtime_error("larkspan-graph save failed for " + description);
}

}  // namespace larkspan::test
