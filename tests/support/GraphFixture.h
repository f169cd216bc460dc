// SPDX-License-Identifier: GPL-2.0-or-later
// A fixture for tests that drive one graph in this process: loaded from a
// description, its media control and dump filter at hand, the lines its
// pipeline reports collected in `lines`.
#pragma once

#include "platform/com/DirectShow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace larkspan::test {

class GraphFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads description; dump is its file writer, or none when it has none.
    void Load(const std::string& description);
    // The dump filter's file name.
    HRESULT SetFile(const std::string& path);
    // The dump filter's count; -1 when it gives none.
    std::int64_t ByteCount();

    TempDir dir;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> dump;
    std::vector<std::string> lines;
    bool warningsWanted = false;
};

}  // namespace larkspan::test
