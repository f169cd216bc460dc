// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/TuningFixture.h"

#include "platform/os/MainThread.h"

#include <sys/stat.h>

// Gives each test a fresh in-process form with its own directory. TearDown ends it through
// DestroyForm, the same way a test may end it early; the second call then finds no fixture left to
// end.
void TTuningFixture::SetUp()
{
    fixture_ = std::make_unique<larkspan::test::MainFixture>();
    form_ = &fixture_->Main();
    dir_ = fixture_->Dir().Path();
    form_->GirderInterNumberTimeSpacing = 0;
}

void TTuningFixture::TearDown()
{
    DestroyForm();
}

void TTuningFixture::DestroyForm()
{
    // form_ points into the fixture, so it is cleared before its owner goes.
    form_ = nullptr;
    fixture_.reset();
    // Ending the form stops the hand-over; tests after this one expect it.
    MainThread::Install();
}

std::vector<std::string> TTuningFixture::NewLogLines(const std::string& prefix) const
{
    return fixture_->NewLogLines(prefix);
}

std::string TTuningFixture::WriteScript(const std::string& path, const std::string& text, bool executable)
{
    larkspan::test::WriteFile(path, text);
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
}
