#include "platform/gst/GstPipelineGraph.h"

#include "platform/gst/ElementProperties.h"
#include "platform/gst/GstFilterEnum.h"
#include "platform/gst/WriterNames.h"
#include "platform/gst/WrittenExtent.h"
#include "platform/storage/GraphFile.h"
#include "platform/text/SystemErrorText.h"

namespace {

std::vector<std::shared_ptr<TElementPlace>> PlacesOf(GstElement* pipeline)
{
    std::vector<std::shared_ptr<TElementPlace>> places;
    for (GstRef<GstElement>& element : ElementsInDescriptionOrder(GST_BIN(pipeline))) {
        auto place = std::make_shared<TElementPlace>();
        place->element = std::move(element);
        places.push_back(std::move(place));
    }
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
    CarryWriterName(from, to);
    GstRef<GstPad> pad = SinkPadOf(to);
    if (!pad)
        return;
    TrackWrittenExtent(pad.get());
    // The count goes on until the recorder names a new file.
    if (GstRef<GstPad> old = SinkPadOf(from))
        CopyWrittenExtent(old.get(), pad.get());
}

}  // namespace

TGstPipelineGraph::TGstPipelineGraph()
{
    Replace(std::make_unique<TPipelineSession>(GstRef<GstElement>::AdoptFloating(gst_pipeline_new(nullptr))));
}

TGstPipelineGraph::~TGstPipelineGraph()
{
    retryTimer_.Cancel();
    dataTimer_.Cancel();
    listener_ = nullptr;
    session_.reset();
}

void TGstPipelineGraph::Replace(std::unique_ptr<TPipelineSession> session)
{
    if (session_)
        session_->OnChanged(nullptr);
    session_ = std::move(session);
    session_->OnChanged([this] { SessionChanged(); });
}

HRESULT TGstPipelineGraph::Rebuild()
{
    if (description_.empty())
        return E_FAIL;
    std::unique_ptr<TPipelineSession> fresh;
    if (HRESULT hr = TPipelineSession::Build(description_, fresh); FAILED(hr))
        return hr;
    std::vector<GstRef<GstElement>> elements = ElementsInDescriptionOrder(GST_BIN(fresh->Pipeline()));
    // The same description gives the same places; anything else would
    // leave filters pointing at the wrong elements.
    if (elements.size() != places_.size())
        return ResultWithText("The graph could not be built again as it was");
    for (std::size_t i = 0; i < elements.size(); ++i) {
        CarryOver(places_[i]->element.get(), elements[i].get());
        places_[i]->element = std::move(elements[i]);
    }
    TakeName(GST_OBJECT(session_->Pipeline()), GST_OBJECT(fresh->Pipeline()));
    Replace(std::move(fresh));
    return S_OK;
}

void TGstPipelineGraph::SessionChanged()
{
    const TSessionState state = session_->State();
    const bool endedByItself =
        state == TSessionState::SourceEnded || state == TSessionState::Failed || state == TSessionState::LetGo;
    if (recording_ && endedByItself && session_->EndCause())
        SessionEnded(*session_->EndCause());
    TellStatus();
}

void TGstPipelineGraph::TellStatus()
{
    if (listener_)
        listener_();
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

    std::unique_ptr<TPipelineSession> session;
    if (HRESULT hr = TPipelineSession::Build(description, session); FAILED(hr))
        return hr;
    Replace(std::move(session));
    // Filters of an earlier load keep their own elements; these are new places.
    places_ = PlacesOf(session_->Pipeline());
    description_ = std::move(description);
    return S_OK;
}

GstElement* PipelineOf(IUnknown* graph)
{
    auto* ours = dynamic_cast<TGstPipelineGraph*>(graph);
    return ours ? ours->Pipeline() : nullptr;
}
