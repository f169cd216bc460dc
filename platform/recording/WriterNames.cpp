// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/recording/WriterNames.h"

#include "platform/gst/ElementProperties.h"

#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace {

std::string FactoryOf(GstElement* writer)
{
    GstElementFactory* factory = writer ? gst_element_get_factory(writer) : nullptr;
    return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

// Writers that read their location as a printf pattern: a '%' in a name
// would be taken as a conversion (and "%s" crashes them).
bool TakesLocationPattern(std::string_view factory)
{
    return factory == "splitmuxsink" || factory == "multifilesink" || factory == "hlssink" || factory == "hlssink2";
}

// Fragmenting writers format the pattern with each fragment's number: from
// a pattern that stands for one name every fragment would get that name and
// overwrite the one before (and hlssink2's max-files would delete the file
// still being written). splitmuxsink asks for each fragment's name;
// hlssink2 answers that itself from its location, so its numbers are
// written into the pattern.
bool NamesEachFragment(std::string_view factory) { return factory == "splitmuxsink"; }
bool NumbersEachFragment(std::string_view factory) { return factory == "hlssink2"; }
constexpr std::string_view kNumberedFragments = ".%u";
// The longest ".n" a fragment's name gets.
constexpr std::size_t kFragmentRoom = sizeof(".4294967295") - 1;

std::string AsPattern(std::string_view name)
{
    std::string pattern;
    pattern.reserve(name.size());
    for (const char c : name) {
        pattern += c;
        if (c == '%')
            pattern += '%';
    }
    return pattern;
}

// The name a pattern written by AsPattern stands for; any other conversion
// in it is kept as it stands.
std::string FromPattern(std::string_view pattern)
{
    std::string name;
    name.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        name += pattern[i];
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%')
            ++i;
    }
    return name;
}

std::string LocationFor(std::string_view factory, const std::string& name)
{
    if (NumbersEachFragment(factory))
        return AsPattern(name) + std::string(kNumberedFragments);
    return TakesLocationPattern(factory) ? AsPattern(name) : name;
}

// The name given, on the element; its fragments read it on the streaming thread.
constexpr const char* kWriterFile = "larkspan-writer-file";
// hlssink2's playlist as the description named it, before any continuation.
constexpr const char* kFirstPlaylist = "larkspan-first-playlist";
constexpr const char* kPlaylist = "playlist-location";

const char* NamedFile(GstElement* writer)
{
    return static_cast<const char*>(g_object_get_data(G_OBJECT(writer), kWriterFile));
}

// The "format-location" handler; runs on a streaming thread. Nothing (the
// pattern) before a name was set.
gchar* FragmentName(GstElement* writer, guint fragment, gpointer)
{
    const char* base = NamedFile(writer);
    if (!base)
        return nullptr;
    return fragment == 0 ? g_strdup(base) : g_strdup_printf("%s.%u", base, fragment);
}

std::string HlsFirstFragment(const std::string& name) { return name + ".0"; }

// entry is "name.N" (N digits only).
bool IsFragmentOf(const std::string& name, const std::string& entry)
{
    if (entry.size() <= name.size() + 1 || !entry.starts_with(name) || entry[name.size()] != '.')
        return false;
    return entry.find_first_not_of("0123456789", name.size() + 1) == std::string::npos;
}

bool IsFileOrFragmentOf(const std::string& name, const std::string& entry)
{
    return entry == name || IsFragmentOf(name, entry);
}

TContinuationShape ShapeOf(GstElement* writer)
{
    const std::string factory = FactoryOf(writer);
    if (NamesEachFragment(factory))
        return {kFragmentRoom, nullptr, IsFileOrFragmentOf};
    if (NumbersEachFragment(factory))
        return {kFragmentRoom, HlsFirstFragment, IsFileOrFragmentOf};
    return {};
}

std::string FirstPlaylist(GstElement* writer)
{
    if (const auto* first = static_cast<const char*>(g_object_get_data(G_OBJECT(writer), kFirstPlaylist)))
        return first;
    return StringProperty(writer, kPlaylist);
}

bool HasPlaylist(GstElement* writer) { return HasSettableProperty(writer, kPlaylist, G_TYPE_STRING); }

bool AtNull(GstElement* writer)
{
    // One at NULL that still says NULL is pending has lost its state there:
    // a flush that reached it as it stopped left it waiting for a preroll
    // that never comes. It holds no file, and the next run replaces it.
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(writer, &state, &pending, 0);
    return state == GST_STATE_NULL && (pending == GST_STATE_VOID_PENDING || pending == GST_STATE_NULL);
}

}  // namespace

bool NameWriter(GstElement* writer, const std::string& file)
{
    if (!writer || !AtNull(writer))
        return false;
    const std::string factory = FactoryOf(writer);
    const std::string location = LocationFor(factory, file);
    g_object_set(writer, "location", location.c_str(), nullptr);
    if (LocationOf(writer) != location)
        return false;
    if (NamesEachFragment(factory) && !NamedFile(writer))
        g_signal_connect(writer, "format-location", G_CALLBACK(FragmentName), nullptr);
    g_object_set_data_full(G_OBJECT(writer), kWriterFile, g_strdup(file.c_str()), g_free);
    return true;
}

std::string WriterFile(GstElement* writer)
{
    if (!writer)
        return {};
    if (const char* named = NamedFile(writer))
        return named;
    const std::string factory = FactoryOf(writer);
    std::string location = LocationOf(writer);
    if (NumbersEachFragment(factory) && location.ends_with(kNumberedFragments))
        location.resize(location.size() - kNumberedFragments.size());
    return TakesLocationPattern(factory) ? FromPattern(location) : location;
}

std::string FirstFileOf(GstElement* writer)
{
    const std::string file = WriterFile(writer);
    return NumbersEachFragment(FactoryOf(writer)) ? HlsFirstFragment(file) : file;
}

bool WritesFragments(GstElement* writer)
{
    const std::string factory = FactoryOf(writer);
    return NamesEachFragment(factory) || NumbersEachFragment(factory);
}

void CarryWriterName(GstElement* from, GstElement* to)
{
    if (!from || !to)
        return;
    if (const auto* first = static_cast<const char*>(g_object_get_data(G_OBJECT(from), kFirstPlaylist));
        first && HasPlaylist(to)) {
        const std::string playlist = StringProperty(from, kPlaylist);
        g_object_set(to, kPlaylist, playlist.c_str(), nullptr);
        g_object_set_data_full(G_OBJECT(to), kFirstPlaylist, g_strdup(first), g_free);
    }
    if (NamedFile(from))
        NameWriter(to, NamedFile(from));
    else
        g_object_set(to, "location", LocationOf(from).c_str(), nullptr);
}

bool CanAppendTo(GstElement* writer)
{
    return writer && !WritesFragments(writer) && !TakesLocationPattern(FactoryOf(writer)) &&
           HasSettableProperty(writer, "append", G_TYPE_BOOLEAN) && HoldsMpegTs(WriterFile(writer));
}

void AppendOnNextRun(GstElement* writer) { g_object_set(writer, "append", TRUE, nullptr); }

std::optional<TReservedContinuation> ReserveContinuationOf(GstElement* writer, const std::string& first, int from,
                                                           std::string& error)
{
    const TContinuationShape shape = ShapeOf(writer);
    const std::string playlist = HasPlaylist(writer) ? FirstPlaylist(writer) : "";
    for (int number = from;;) {
        std::optional<TReservedContinuation> reserved = ReserveContinuationFor(first, number, shape, error);
        if (!reserved || playlist.empty())
            return reserved;
        // The playlist of the continuation must be a fresh file too.
        if (::access(ContinuationName(playlist, reserved->number).c_str(), F_OK) != 0 && errno == ENOENT)
            return reserved;
        if (!reserved->reused)
            ::unlink(reserved->firstFile.c_str());
        number = reserved->number + 1;
        if (number >= from + 1000) {
            error = "the next 1000 playlist names are taken";
            return std::nullopt;
        }
    }
}

bool ContinueWriter(GstElement* writer, const TReservedContinuation& continuation)
{
    if (!NameWriter(writer, continuation.name))
        return false;
    if (HasPlaylist(writer)) {
        const std::string first = FirstPlaylist(writer);
        if (!first.empty()) {
            g_object_set_data_full(G_OBJECT(writer), kFirstPlaylist, g_strdup(first.c_str()), g_free);
            const std::string next = ContinuationName(first, continuation.number);
            g_object_set(writer, kPlaylist, next.c_str(), nullptr);
        }
    }
    return true;
}
