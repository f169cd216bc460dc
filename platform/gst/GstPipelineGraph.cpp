#include "platform/gst/GstPipelineGraph.h"

#include "platform/gst/GstFilterEnum.h"
#include "platform/text/SystemErrorText.h"

namespace {

// A description is a line or a few; more than this is not a graph file.
constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

HRESULT ReadAll(IStream* stm, std::string& text)
{
    char buffer[4096];
    for (;;) {
        ULONG got = 0;
        if (HRESULT hr = stm->Read(buffer, sizeof buffer, &got); FAILED(hr))
            return hr;
        if (got == 0)
            return S_OK;
        text.append(buffer, got);
        if (text.size() > kMaxDescriptionBytes)
            return ResultWithText("The graph description is larger than 1 MiB");
    }
}

}  // namespace

TGstPipelineGraph::TGstPipelineGraph()
{
    Replace(GstRef<GstElement>::AdoptFloating(gst_pipeline_new(nullptr)));
}

TGstPipelineGraph::~TGstPipelineGraph()
{
    watch_.reset();
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

void TGstPipelineGraph::Replace(GstRef<GstElement> pipeline)
{
    watch_.reset();
    if (pipeline_)
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    pipeline_ = std::move(pipeline);
    watch_ = std::make_unique<GstPipelineWatch>(pipeline_.get());
    started_ = false;
}

HRESULT TGstPipelineGraph::EnumFilters(IEnumFilters** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = MakeFilterEnum(ElementsInDescriptionOrder(GST_BIN(pipeline_.get()))).Detach();
    return S_OK;
}

HRESULT TGstPipelineGraph::Load(IStream* stm)
{
    if (!stm)
        return E_POINTER;
    std::string description;
    if (HRESULT hr = ReadAll(stm, description); FAILED(hr))
        return hr;
    // A writer that stored the terminating zero too is forgiven.
    while (!description.empty() && description.back() == '\0')
        description.pop_back();
    if (description.find('\0') != std::string::npos || !g_utf8_validate(description.data(), -1, nullptr))
        return ResultWithText("The graph description is not UTF-8 text");

    GErrorOut error;
    auto parsed = GstRef<GstElement>::AdoptFloating(
        gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, error.put()));
    if (!parsed || error)
        return ResultWithText(std::string("The graph could not be built: ") +
                              (error ? error.message() : "no pipeline"));
    if (GST_IS_PIPELINE(parsed.get())) {
        Replace(std::move(parsed));
    } else {
        // One element or one bin: it still needs a pipeline to run in.
        auto pipeline = GstRef<GstElement>::AdoptFloating(gst_pipeline_new(nullptr));
        gst_bin_add(GST_BIN(pipeline.get()), parsed.get());
        Replace(std::move(pipeline));
    }
    return S_OK;
}

GstElement* PipelineOf(IUnknown* graph)
{
    auto* ours = dynamic_cast<TGstPipelineGraph*>(graph);
    return ours ? ours->Pipeline() : nullptr;
}
