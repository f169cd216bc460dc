// What the tuning tests share: an in-process TfrmMain (MainFixture) that a
// test may end early, as Exit would; the DebugLog lines added during the
// test; executable scripts; and waiting with the event loop running so
// that main-thread timers fire.
#pragma once

#include "tests/support/LogLines.h"
#include "tests/support/MainFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TTuningFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Ends the TfrmMain (and its directory) now, as Exit does.
    void DestroyForm();

    // The lines added to the DebugLog since SetUp that start with prefix.
    std::vector<std::string> NewLogLines(const std::string& prefix = {}) const;

    // Writes a file with text, executable unless told otherwise; its path.
    static std::string WriteScript(const std::string& path, const std::string& text, bool executable = true);

    // Runs the event loop until done() holds; false if the (generous)
    // deadline came first.
    static bool RunEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds deadline = std::chrono::seconds(60));

    std::string dir_;           // the program's directory, with its trailing '/'
    TfrmMain* form_ = nullptr;  // owned by fixture_

private:
    larkspan::test::LogMark logMark_;
    std::unique_ptr<larkspan::test::MainFixture> fixture_;
};
