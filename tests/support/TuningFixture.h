// What the tuning tests share: a TfrmMain made in a temporary program
// directory (with a Larkspan.ini that keeps the command server on a free
// port), the DebugLog lines added during a test, and waiting with the event
// loop running so that main-thread timers fire.
#pragma once

#include "app/Main.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TTuningFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The lines added to the DebugLog since SetUp.
    std::vector<std::string> NewLogLines() const;
    // Those of them that start with prefix.
    std::vector<std::string> NewLogLines(const std::string& prefix) const;

    // Writes an executable (or, with executable false, a plain) file into dir
    // and returns its path.
    static std::string WriteScript(const std::string& path, const std::string& text, bool executable = true);

    // Runs the event loop until done() holds; false if the (generous)
    // deadline came first.
    static bool RunEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds deadline = std::chrono::seconds(60));

    std::string dir_;  // the program's directory, with its trailing '/'
    std::unique_ptr<TfrmMain> form_;

private:
    std::size_t logStart_ = 0;
};
