// SPDX-License-Identifier: GPL-2.0-or-later
// What the tuning tests share: an in-process TfrmMain (MainFixture) that a
// test may end early, as Exit would; the DebugLog lines added during the
// test; executable scripts. (Waiting with the event loop running, so that
// main-thread timers fire: ProcessEventsUntil in Waiting.h.)
#pragma once

#include "tests/support/MainFixture.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class TTuningFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Ends the TfrmMain (and its directory) now, as Exit does.
    void DestroyForm();

    // The lines added to the DebugLog since SetUp that start with prefix;
    // while the form lives.
    std::vector<std::string> NewLogLines(const std::string& prefix = {}) const;

    // Writes a file with text, executable unless told otherwise; its path.
    static std::string WriteScript(const std::string& path, const std::string& text, bool executable = true);

    std::string dir_;           // the program's directory, with its trailing '/'
    TfrmMain* form_ = nullptr;  // owned by fixture_

private:
    std::unique_ptr<larkspan::test::MainFixture> fixture_;
};
