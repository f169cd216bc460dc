#include "platform/gst/GstFilter.h"

#include "platform/com/ComObject.h"
#include "platform/gst/ElementProperties.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/os/FileSystemSize.h"
#include "platform/text/Utf16.h"

#include <algorithm>
#include <string_view>

namespace {

bool HasSourcePads(GstElement* element)
{
    if (element->numsrcpads > 0)
        return true;
    for (const GList* t = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(element)); t; t = t->next)
        if (GST_PAD_TEMPLATE_DIRECTION(static_cast<GstPadTemplate*>(t->data)) == GST_PAD_SRC)
            return true;
    return false;
}

// Writers that number their files read their location as a printf pattern:
// a '%' in a name would be taken as a conversion (and "%s" crashes them).
bool TakesLocationPattern(std::string_view factory)
{
    return factory == "splitmuxsink" || factory == "multifilesink" || factory == "hlssink" || factory == "hlssink2";
}

// The pattern whose every file is named exactly name.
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

// Writers that split a recording format the pattern with each fragment's
// number: from a pattern that stands for one name every fragment gets that
// name and overwrites the one before (and hlssink2's max-files deletes the
// file still being written). splitmuxsink is asked for each fragment's name:
// the first gets the name the recorder set, fragment n that name followed by
// ".n". hlssink2, which answers that question itself, numbers every fragment
// so: the name, a dot and the fragment's number.
bool NamesEachFragment(std::string_view factory) { return factory == "splitmuxsink"; }
constexpr std::string_view kNumberedFragments = ".%u";
bool NumbersEachFragment(std::string_view factory) { return factory == "hlssink2"; }

// The location that makes a writer write the file name.
std::string LocationFor(std::string_view factory, const std::string& name)
{
    if (NumbersEachFragment(factory))
        return AsPattern(name) + std::string(kNumberedFragments);
    return TakesLocationPattern(factory) ? AsPattern(name) : name;
}

constexpr const char* kFragmentBase = "larkspan-fragment-base";

// The "format-location" handler; runs on a streaming thread. Nothing (the
// pattern) before a name was set.
gchar* FragmentName(GstElement* writer, guint fragment, gpointer)
{
    const auto* base = static_cast<const char*>(g_object_get_data(G_OBJECT(writer), kFragmentBase));
    if (!base)
        return nullptr;
    return fragment == 0 ? g_strdup(base) : g_strdup_printf("%s.%u", base, fragment);
}

class TGstFilter final : public ComObject<IBaseFilter, IFileSinkFilter, IDumpByteCount> {
public:
    explicit TGstFilter(std::shared_ptr<TElementPlace> place)
        : place_(std::move(place)), fileWriter_(IsFileWriter(Element()))
    {
        if (fileWriter_)
            TrackWrittenExtent(SinkPad().get());
    }

    std::string Name() const override
    {
        GCharPtr name(gst_object_get_name(GST_OBJECT(Element())));
        return name ? name.get() : "";
    }

    std::string FactoryName() const override
    {
        GstElementFactory* factory = gst_element_get_factory(Element());
        return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : G_OBJECT_TYPE_NAME(Element());
    }

    HRESULT SetFileName(const char16_t* fileName, const AM_MEDIA_TYPE*) override
    {
        if (!fileName)
            return E_POINTER;
        const auto name = Utf16ToText(fileName);
        if (!name)
            return E_INVALIDARG;
        // The name is never formatted: the file gets exactly these bytes.
        const std::string location = LocationFor(FactoryName(), *name);
        // A writer holds its file open from READY on (filesink opens it on
        // the way there) and ignores a new location until it is back in NULL.
        // One at NULL that still says NULL is pending has lost its state
        // there: a flush that reached it as it stopped (sources are flushed
        // aside on the way to NULL) left it waiting for a preroll that never
        // comes. It holds no file, and the next run replaces it.
        GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        gst_element_get_state(Element(), &state, &pending, 0);
        if (state != GST_STATE_NULL || (pending != GST_STATE_VOID_PENDING && pending != GST_STATE_NULL))
            return VFW_E_WRONG_STATE;
        g_object_set(Element(), "location", location.c_str(), nullptr);
        if (Location() != location)
            return VFW_E_WRONG_STATE;
        if (NamesEachFragment(FactoryName())) {
            if (!g_object_get_data(G_OBJECT(Element()), kFragmentBase))
                g_signal_connect(Element(), "format-location", G_CALLBACK(FragmentName), nullptr);
            g_object_set_data_full(G_OBJECT(Element()), kFragmentBase, g_strdup(name->c_str()), g_free);
        }
        ResetWrittenExtent(SinkPad().get());
        // A new recording at this place: its earlier files are another's.
        place_->earlierBytes = 0;
        place_->continuations.clear();
        place_->reported = 0;
        return S_OK;
    }

    HRESULT GetCurFile(WString* fileName, AM_MEDIA_TYPE*) override
    {
        if (!fileName)
            return E_POINTER;
        *fileName = TextToUtf16(FileName());
        return S_OK;
    }

    // What the writer's own sink pad says (a query on the element itself
    // would be answered upstream, in other units), after what the
    // recording's earlier files hold: the count never falls while the
    // recording goes on in another file.
    HRESULT GetByteCount(std::int64_t* count) override
    {
        if (!count)
            return E_POINTER;
        const GstRef<GstPad> pad = SinkPad();
        if (!pad)
            return E_FAIL;
        // The tracker follows a writer's pad from the filter's making on
        // (TrackWrittenExtent). The writer's own position is no substitute:
        // it counts a flushed buffer twice for a moment.
        const auto extent = WrittenExtent(pad.get());
        if (!extent)
            return E_FAIL;
        std::int64_t current = *extent;
        // After a failed write the count may hold bytes that never reached
        // the file: what is on disk is the answer, and the recording has
        // ended there.
        if (WriteFailed(pad.get())) {
            if (const auto size = FileSizeOf(FileName()))
                current = std::min(current, *size);
            *count = place_->earlierBytes + current;
            return S_OK;
        }
        // A buffer that the writer holds while it prerolls is counted before
        // it is written, and a run that stops short of playing never writes
        // it: the answer never falls below one given before.
        *count = std::max(place_->reported, place_->earlierBytes + current);
        place_->reported = *count;
        return S_OK;
    }

protected:
    bool Answers(REFIID riid) const override
    {
        return fileWriter_ || !(riid == IFileSinkFilter::iid || riid == IDumpByteCount::iid);
    }

private:
    // The name the recorder set.
    std::string FileName() const
    {
        std::string location = Location();
        if (NumbersEachFragment(FactoryName()) && location.ends_with(kNumberedFragments))
            location.resize(location.size() - kNumberedFragments.size());
        return TakesLocationPattern(FactoryName()) ? FromPattern(location) : location;
    }

    std::string Location() const { return LocationOf(Element()); }

    GstRef<GstPad> SinkPad() const { return SinkPadOf(Element()); }

    GstElement* Element() const { return place_->element.get(); }

    std::shared_ptr<TElementPlace> place_;
    bool fileWriter_;
};

}  // namespace

bool IsFileWriter(GstElement* element)
{
    return element && !HasSourcePads(element) && HasSettableProperty(element, "location", G_TYPE_STRING);
}

ComPtr<IBaseFilter> MakeFilter(std::shared_ptr<TElementPlace> place)
{
    const ComPtr<TGstFilter> filter = MakeComObject<TGstFilter>(std::move(place));
    return ComPtr<IBaseFilter>(filter.get());
}
