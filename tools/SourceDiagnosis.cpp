// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/SourceDiagnosis.h"

#include "platform/gst/BinWalk.h"
#include "platform/log/LogText.h"
#include "platform/net/SocketError.h"
#include "platform/net/TcpClient.h"

#include <glib.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace {

// Each step of asking again: resolving and connecting together, then the
// request's first answer line.
constexpr int kAskBoundMs = 5000;

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The system's text of a socket failure: "Connect to 127.0.0.1:9 failed:
// Connection refused" says the address the line names already.
std::string SystemPart(const std::string& message)
{
    for (const char* lead : {"Connect to ", "Read from ", "Write to "}) {
        if (!message.starts_with(lead))
            continue;
        const std::size_t at = message.find(" failed: ");
        if (at != std::string::npos)
            return message.substr(at + 9);
    }
    return message;
}

// port stays -1 when the address names none, which lets AskAgain put in the scheme's default; path
// carries the query as well.
struct TUri {
    std::string scheme;
    std::string host;
    int port = -1;
    std::string path;
};

// False when GLib cannot parse the address or it has no host. uri may be partly filled by then, so
// use it only on true.
bool SplitUri(const std::string& address, TUri& uri)
{
    gchar* scheme = nullptr;
    gchar* host = nullptr;
    gchar* path = nullptr;
    gchar* query = nullptr;
    gint port = -1;
    const bool ok = g_uri_split(address.c_str(), G_URI_FLAGS_NONE, &scheme, nullptr, &host, &port, &path, &query,
                                nullptr, nullptr);
    if (ok) {
        // Schemes compare without regard to case; lowering them here lets AskAgain use plain
        // comparisons.
        for (const char* c = scheme; c && *c; ++c)
            uri.scheme += g_ascii_tolower(*c);
        uri.host = host ? host : "";
        uri.port = port;
        uri.path = path && *path ? path : "/";
        if (query)
            uri.path += std::string("?") + query;
    }
    // Reached on failure too: the pointers start as null, which g_free accepts.
    g_free(scheme);
    g_free(host);
    g_free(path);
    g_free(query);
    return ok && !uri.host.empty();
}

// Only numeric addresses can match, as inet_pton resolves no names; a host name gives false.
bool IsMulticast(const std::string& host)
{
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 28) == 0xE;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && v6.s6_addr[0] == 0xFF;
}

std::string UdpHint(const std::string& address)
{
    TUri uri;
    if (SplitUri(address, uri) && IsMulticast(uri.host))
        return "; check that the group is sent to this network and the route to it (ip route get " + uri.host +
               "), and tune first when a tuner feeds it";
    return "; check that the sender sends to this host and port and that no firewall drops it, and tune first "
           "when a tuner feeds it";
}

// The line for one source that brought nothing or failed.
std::string Diagnosis(const TSourceWatch::TSource& source, double seconds, bool failed)
{
    // Appended piece by piece: GCC 12 at -O3 takes " " + text for an
    // overlapping copy (-Wrestrict) where none is.
    std::string who = LogText(source.name);
    if (!source.address.empty()) {
        who += ' ';
        who += LogText(source.address);
    }
    // An answer from the server or the system says more than the general lines below, so it wins.
    // It is empty when the address is not HTTP or when asking again went well, and then those
    // lines apply.
    if (const std::string asked = AskAgain(source.address); !asked.empty())
        return who + ": " + asked;
    // Tested before the no-data texts, since a failed source may well have given buffers.
    if (failed)
        return who + ": it failed after " + std::to_string(source.buffers) + " buffers (its error is above)";
    if (source.factory == "udpsrc")
        return who + ": no datagram in " + Seconds(seconds) + UdpHint(source.address);
    return who + ": no data in " + Seconds(seconds) + "; a device fed by a tuner may need tuning first";
}

}  // namespace

// Blocks its caller while it connects and reads, with kAskBoundMs set as the limit on each step.
// Besides other kinds of address, an https server that accepts the connection and an HTTP server
// that answers 200 also give an empty result.
std::string AskAgain(const std::string& address)
{
    TUri uri;
    if (!SplitUri(address, uri) || (uri.scheme != "http" && uri.scheme != "https"))
        return {};
    if (uri.port < 0)
        uri.port = uri.scheme == "https" ? 443 : 80;
    const std::string where = uri.host + ":" + std::to_string(uri.port);
    TIdTCPClient client(uri.host, uri.port);
    client.ConnectTimeout = kAskBoundMs;
    client.ReadTimeout = kAskBoundMs;
    client.WriteTimeout = kAskBoundMs;
    try {
        client.Connect();
    } catch (const ESocketError& e) {
        const std::string message = e.what();
        // A failed lookup is told from a refused connection only by this opening of the
        // exception's text, so it has to match the TCP client's wording.
        const std::string unresolved = "Cannot resolve host name " + uri.host;
        if (message.starts_with(unresolved)) {
            // What follows the host name is the resolver's reason; the ": " before it goes, as the
            // reason is put in brackets.
            std::string why = message.substr(unresolved.size());
            if (why.starts_with(": "))
                why.erase(0, 2);
            return "the name " + LogText(uri.host) + " does not resolve (" + LogText(why) +
                   "); check the name or the DNS server";
        }
        return LogText(SystemPart(message)) +
               "; nothing takes connections at " + LogText(where) + ": start the tuner or the stream's server, or "
               "check the address and port";
    } catch (const std::exception& e) {
        return LogText(e.what());
    }
    if (uri.scheme == "https")
        return {};  // the connection is made; what follows is the encryption's
    try {
        // Only the status line of the answer is read; Connection: close tells the server to expect
        // no further request.
        client.Write("GET " + uri.path + " HTTP/1.1\r\nHost: " + uri.host + "\r\nConnection: close\r\n\r\n");
        std::string status = client.ReadLn();
        if (status.ends_with('\r'))
            status.pop_back();
        // The spaces keep 200 from matching inside another number. "HTTP/1.1 200 OK" passes, while
        // "HTTP/1.1 404 Not Found" is quoted back to the user.
        if (status.starts_with("HTTP/") && status.find(" 200 ") != std::string::npos)
            return {};
        return "the server answers \"" + LogText(status) + "\"";
    } catch (const ESocketError& e) {
        // The connection stood by now, so a timeout means a silent server, not an unreachable one.
        // Dividing by 1000.0 turns 5000 into "5.0 s".
        if (e.Code == SocketErrorCode(ETIMEDOUT))
            return "the server at " + LogText(where) + " takes the connection but answers nothing within " +
                   Seconds(kAskBoundMs / 1000.0) + "; a tuner may need tuning first";
        return LogText(SystemPart(e.what())) + "; the server at " + LogText(where) +
               " takes the connection but ends it: is it the stream's server, and does it serve this path?";
    } catch (const std::exception& e) {
        return LogText(e.what());
    }
}

std::vector<std::string> DiagnoseSources(const std::vector<TSourceWatch::TSource>& sources, double seconds,
                                         const std::string& failedPath)
{
    std::vector<std::string> lines;
    for (const TSourceWatch::TSource& source : sources) {
        // An empty failedPath means that no error was posted and must mark no source. Otherwise
        // the match is exact: an error posted by an element inside a source bin has a longer path
        // and does not mark the bin.
        const bool failed = !failedPath.empty() && ElementPath(source.element.get()) == failedPath;
        // A source that failed gets its line even after giving data. Each line may wait on the
        // network, one source after the other.
        if (source.buffers == 0 || failed)
            lines.push_back(Diagnosis(source, seconds, failed));
    }
    return lines;
}
