// SPDX-License-Identifier: GPL-2.0-or-later
// SIGTERM and SIGINT, turned into a call on the main thread: the handler only
// writes the signal's number, a byte, to a pipe; the event loop reads it and
// runs OnSignal with the signal that came last.
#pragma once

#include "platform/os/UniqueFd.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    TerminationSignals();
    ~TerminationSignals() override;

    std::function<void(int signal)> OnSignal;

private:
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
