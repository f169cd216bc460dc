// Placeholder until the graph engine's pipelines can be reached.
#include "platform/GraphDot.h"

HRESULT GraphToDot(IUnknown*, std::string& dot)
{
    dot.clear();
    return E_NOTIMPL;
}
