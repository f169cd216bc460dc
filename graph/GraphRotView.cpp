// SPDX-License-Identifier: GPL-2.0-or-later
#include "graph/GraphRotView.h"

#include "platform/com/ComObject.h"
#include "platform/filtergraph/GraphDot.h"

namespace {

class TGraphRotView final : public ComObject<IRotView> {
public:
    explicit TGraphRotView(IUnknown* graph) : graph_(graph) {}

    HRESULT GetDot(std::string* dot) override
    {
        if (!dot)
            return E_POINTER;
        return GraphToDot(graph_.get(), *dot);
    }

private:
    ComPtr<IUnknown> graph_;
};

}  // namespace

ComPtr<IRotView> MakeGraphRotView(IUnknown* graph)
{
    // Detach gives up the new object's reference and Attach takes it over without counting again,
    // so the returned pointer owns exactly one and the temporary releases nothing.
    return ComPtr<IRotView>::Attach(MakeComObject<TGraphRotView>(graph).Detach());
}
