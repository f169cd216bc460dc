// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The pipe's write end as the handler sees it; -1 while none is installed.
volatile sig_atomic_t g_writeFd = -1;

extern "C" void OnTerminationSignal(int signal)
{
    // write may change errno, and the handler can interrupt code that has yet to check its own.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_writeFd, &byte, 1);
    errno = saved;
}
}

TerminationSignals::TerminationSignals()
{
    int ends[2];
    // Non-blocking at both ends: the handler must not hang on a full pipe, and the read loop must
    // end on an empty one.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd_.Reset(ends[0]);
    writeEnd_.Reset(ends[1]);
    // Set before the handlers go in, so that none of them finds -1 here.
    g_writeFd = writeEnd_.Get();
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.Get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char buffer[16];
        int signal = 0;
        // Empties the pipe: with SIGINT and then SIGTERM waiting, the bytes are 2 and 15, and
        // signal ends as 15.
        for (ssize_t n; (n = ::read(readEnd_.Get(), buffer, sizeof buffer)) > 0;)
            signal = buffer[n - 1];
        if (OnSignal && signal != 0)
            OnSignal(signal);
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Without a pipe the constructor installed no handlers, so there are none to take back.
    if (!readEnd_)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    notifier_.reset();
    g_writeFd = -1;
}
