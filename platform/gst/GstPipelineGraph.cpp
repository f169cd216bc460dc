#include "platform/gst/GstPipelineGraph.h"

#include "platform/gst/GstFilterEnum.h"
#include "platform/storage/GraphFile.h"
#include "platform/text/SystemErrorText.h"
#include "platform/gst/WrittenExtent.h"

namespace {

// The pipeline a description makes, or a failure with GStreamer's reason.
HRESULT Build(const std::string& description, GstRef<GstElement>& pipeline)
{
    GErrorOut error;
    auto parsed = GstRef<GstElement>::AdoptFloating(
        gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, error.put()));
    if (!parsed || error)
        return ResultWithText(std::string("The graph could not be built: ") +
                              (error ? error.message() : "no pipeline"));
    if (GST_IS_PIPELINE(parsed.get())) {
        pipeline = std::move(parsed);
    } else {
        // One element or one bin: it still needs a pipeline to run in.
        pipeline = GstRef<GstElement>::AdoptFloating(gst_pipeline_new(nullptr));
        gst_bin_add(GST_BIN(pipeline.get()), parsed.get());
    }
    return S_OK;
}

std::vector<std::shared_ptr<TElementPlace>> PlacesOf(GstElement* pipeline)
{
    std::vector<std::shared_ptr<TElementPlace>> places;
    for (GstRef<GstElement>& element : ElementsInDescriptionOrder(GST_BIN(pipeline)))
        places.push_back(std::make_shared<TElementPlace>(TElementPlace{std::move(element)}));
    return places;
}

// The successor takes the name too, so the log and a graph viewer name the
// same element on every run (a new parse numbers unnamed elements afresh).
// Set in place: an element in a bin cannot be renamed the usual way, and
// taking it out would undo its links.
void TakeName(GstObject* from, GstObject* to)
{
    GCharPtr name(gst_object_get_name(from));
    if (!name)
        return;
    GST_OBJECT_LOCK(to);
    g_free(GST_OBJECT_NAME(to));
    GST_OBJECT_NAME(to) = name.release();
    GST_OBJECT_UNLOCK(to);
}

// What the recorder set on a file writer goes to its successor.
void CarryOver(GstElement* from, GstElement* to)
{
    TakeName(GST_OBJECT(from), GST_OBJECT(to));
    if (!IsFileWriter(from) || !IsFileWriter(to))
        return;
    gchar* location = nullptr;
    g_object_get(from, "location", &location, nullptr);
    const GCharPtr owned(location);
    g_object_set(to, "location", location, nullptr);
    GstRef<GstPad> pad = GstRef<GstPad>::Adopt(gst_element_get_static_pad(to, "sink"));
    if (!pad)
        return;
    TrackWrittenExtent(pad.get());
    // The count goes on until the recorder names a new file.
    if (GstRef<GstPad> old = GstRef<GstPad>::Adopt(gst_element_get_static_pad(from, "sink")))
        CopyWrittenExtent(old.get(), pad.get());
}

}  // namespace

TGstPipelineGraph::TGstPipelineGraph()
{
    Replace(GstRef<GstElement>::AdoptFloating(gst_pipeline_new(nullptr)));
}

TGstPipelineGraph::~TGstPipelineGraph()
{
    watch_.reset();
    ToNull();
}

void TGstPipelineGraph::Replace(GstRef<GstElement> pipeline, bool oldLetGo)
{
    watch_.reset();
    if (pipeline_ && !oldLetGo)
        ToNull();
    pipeline_ = std::move(pipeline);
    watch_ = std::make_unique<GstPipelineWatch>(pipeline_.get());
    watch_->OnSourceFailed(
        [this](const std::string& source, const std::string& cause) { SourceFailed(source, cause); });
    used_ = false;
    started_ = false;
    paused_ = false;
}

HRESULT TGstPipelineGraph::Prepare(bool fresh)
{
    watch_->HandlePending();
    if (watch_->LetGo())
        LetGo();
    return fresh ? MakeFresh() : S_OK;
}

void TGstPipelineGraph::LetGo()
{
    if (FAILED(Rebuild(true))) {
        // Without a description there is nothing to record anyway.
        Replace(GstRef<GstElement>::AdoptFloating(gst_pipeline_new(nullptr)), true);
    }
}

HRESULT TGstPipelineGraph::MakeFresh()
{
    // A paused or playing pipeline goes on as it is; only one that has come
    // back to NULL after running is spent.
    if (!used_ || description_.empty() || GST_STATE_TARGET(pipeline_.get()) != GST_STATE_NULL)
        return S_OK;
    return Rebuild(false);
}

HRESULT TGstPipelineGraph::Rebuild(bool oldLetGo)
{
    if (description_.empty())
        return E_FAIL;
    GstRef<GstElement> fresh;
    if (HRESULT hr = Build(description_, fresh); FAILED(hr))
        return hr;
    std::vector<GstRef<GstElement>> elements = ElementsInDescriptionOrder(GST_BIN(fresh.get()));
    // The same description gives the same places; anything else would
    // leave filters pointing at the wrong elements.
    if (elements.size() != places_.size())
        return ResultWithText("The graph could not be built again as it was");
    for (std::size_t i = 0; i < elements.size(); ++i) {
        CarryOver(places_[i]->element.get(), elements[i].get());
        places_[i]->element = std::move(elements[i]);
    }
    TakeName(GST_OBJECT(pipeline_.get()), GST_OBJECT(fresh.get()));
    Replace(std::move(fresh), oldLetGo);
    return S_OK;
}

HRESULT TGstPipelineGraph::EnumFilters(IEnumFilters** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = MakeFilterEnum(places_).Detach();
    return S_OK;
}

HRESULT TGstPipelineGraph::Load(IStream* stm)
{
    if (!stm)
        return E_POINTER;
    std::string description;
    if (HRESULT hr = ReadGraphDescription(stm, description); FAILED(hr))
        return hr;
    // A writer that stored the terminating zero too is forgiven.
    while (!description.empty() && description.back() == '\0')
        description.pop_back();
    if (description.find('\0') != std::string::npos || !g_utf8_validate(description.data(), -1, nullptr))
        return ResultWithText("The graph description is not UTF-8 text");

    GstRef<GstElement> pipeline;
    if (HRESULT hr = Build(description, pipeline); FAILED(hr))
        return hr;
    Replace(std::move(pipeline));
    // Filters of an earlier load keep their own elements; these are new places.
    places_ = PlacesOf(pipeline_.get());
    description_ = std::move(description);
    return S_OK;
}

GstElement* PipelineOf(IUnknown* graph)
{
    auto* ours = dynamic_cast<TGstPipelineGraph*>(graph);
    return ours ? ours->Pipeline() : nullptr;
}
