// SPDX-License-Identifier: GPL-2.0-or-later
// How long TuneChannel waits for the external tuner program to end.
#pragma once

constexpr int ExeTunerTimeout = 600000;  // ms

// The wait in force: ExeTunerTimeout unless a test has shortened it.
int ExeTunerWait();

// Test seam only: while an instance lives, the wait is `milliseconds`.
class TTunerTimeoutForTesting {
public:
    explicit TTunerTimeoutForTesting(int milliseconds);
    ~TTunerTimeoutForTesting();
    TTunerTimeoutForTesting(const TTunerTimeoutForTesting&) = delete;
    TTunerTimeoutForTesting& operator=(const TTunerTimeoutForTesting&) = delete;

private:
    int previous_;
};
