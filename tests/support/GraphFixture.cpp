// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/GraphFixture.h"

#include "graph/GraphLoading.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/log/PlatformLog.h"
#include "platform/text/Utf16.h"
#include "tests/support/GraphHelpers.h"

namespace larkspan::test {

// Drives one graph at a time for a test. SetUp routes the pipeline's log into lines, Load swaps in
// a new graph with its interfaces, and SetFile and ByteCount then ask the dump filter. The log
// callbacks hold this, so TearDown has to unhook them before the fixture goes.
void GraphFixture::SetUp()
{
    PlatformLog::RouteForTesting([this](const std::string& line) { lines.push_back(line); });
    PlatformLog::SetWarningsWanted([this] { return warningsWanted; });
}

void GraphFixture::TearDown()
{
    control.Release();
    dump.Release();
    graph.Release();
    PlatformLog::RouteForTesting(nullptr);
    PlatformLog::SetWarningsWanted(nullptr);
}

void GraphFixture::Load(const std::string& description)
{
    // Released before the new load, so a description that fails to load leaves no interface of the
    // previous graph behind.
    control.Release();
    dump.Release();
    graph = GraphFromDescription(description);
    ASSERT_TRUE(graph) << description;
    ASSERT_EQ(graph.As(control), S_OK);
    FindDumpFilterIn(graph.get(), dump, [](const std::string&) {});
}

HRESULT GraphFixture::SetFile(const std::string& path)
{
    ComPtr<IFileSinkFilter> sink;
    if (HRESULT hr = dump.As(sink); FAILED(hr))
        return hr;
    return sink->SetFileName(TextToUtf16(path).c_str(), nullptr);
}

std::int64_t GraphFixture::ByteCount()
{
    ComPtr<IDumpByteCount> count;
    std::int64_t bytes = -1;
    if (FAILED(dump.As(count)) || FAILED(count->GetByteCount(&bytes)))
        return -1;
    return bytes;
}

}  // namespace larkspan::test
