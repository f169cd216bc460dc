// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench/GstLaunchChild.h"

#include <csignal>
#include <stdexcept>

using Clock = std::chrono::steady_clock;

GstLaunchChild::GstLaunchChild(const std::string& description)
    : child_(larkspan::test::GstLaunch(description, {"-e"}))
{
}

std::optional<double> GstLaunchChild::Interrupt(std::chrono::milliseconds bound)
{
    // A child that has already ended has no stop to time, so it gives the same empty result as one
    // that overran.
    if (!child_.Running())
        return std::nullopt;
    const auto start = Clock::now();
    // Looked at every millisecond: the figures are tens of milliseconds.
    if (!child_.SignalAndWait(SIGINT, bound, std::chrono::milliseconds(1))) {
        child_.Kill();
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string WithDumpLocation(std::string description, const std::string& file)
{
    const std::string name = "name=dump";
    const auto at = description.find(name);
    if (at == std::string::npos)
        throw std::runtime_error("no name=dump in " + description);
    // The leading blank makes location a word of its own, still ahead of whatever follows the
    // sink: "name=dump audiotestsrc" becomes "name=dump location=a.ts audiotestsrc".
    description.insert(at + name.size(), " location=" + file);
    return description;
}
