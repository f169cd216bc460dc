// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/GraphFile.h"

#include "platform/filtergraph/FilterGraph.h"
#include "platform/storage/GraphFile.h"

#include <stdexcept>

namespace larkspan::test {

void SaveGraph(const std::string& graphFile, const std::string& description)
{
    // The compound-file layer must be ready; a benchmark has not made it so.
    static const bool ready = (CoInitialize(), true);
    (void)ready;
    if (FAILED(::WriteGraphFile(graphFile, description)))
        throw std::runtime_error("cannot write the graph file " + graphFile);
}

std::string GraphIni(const TempDir& dir, const std::string& description, const std::string& more)
{
    const std::string graph = dir / "rec.grf";
    SaveGraph(graph, description);
    return "[Graph]\nFileName=" + graph + "\n" + more;
}

}  // namespace larkspan::test
