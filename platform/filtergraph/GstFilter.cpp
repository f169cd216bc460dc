// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/filtergraph/GstFilter.h"

#include "platform/com/ComObject.h"
#include "platform/gst/ElementProperties.h"
#include "platform/gst/FileWriter.h"
#include "platform/recording/WriterNames.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/os/FileSystemSize.h"
#include "platform/text/Utf16.h"

#include <algorithm>
#include <string_view>

namespace {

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
        // A writer holds its file open from READY on (filesink opens it on
        // the way there) and ignores a new location until it is back in NULL.
        // The name is never formatted: the file gets exactly these bytes.
        if (!NameWriter(Element(), *name))
            return VFW_E_WRONG_STATE;
        ResetWrittenExtent(SinkPad().get());
        // A new recording at this place: its earlier files are another's.
        place_->earlierBytes = 0;
        place_->continuations.clear();
        place_->continuationHeld.Reset();
        place_->appendedFrom = 0;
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
            // An appended file held earlier bytes before this run wrote.
            if (const auto size = FileSizeOf(FileName()))
                current = std::clamp<std::int64_t>(*size - place_->appendedFrom, 0, current);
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
    // The name the recorder set (or the continuation it goes on in).
    std::string FileName() const { return WriterFile(Element()); }

    GstRef<GstPad> SinkPad() const { return SinkPadOf(Element()); }

    GstElement* Element() const { return place_->element.get(); }

    std::shared_ptr<TElementPlace> place_;
    bool fileWriter_;
};

}  // namespace

ComPtr<IBaseFilter> MakeFilter(std::shared_ptr<TElementPlace> place)
{
    const ComPtr<TGstFilter> filter = MakeComObject<TGstFilter>(std::move(place));
    return ComPtr<IBaseFilter>(filter.get());
}
