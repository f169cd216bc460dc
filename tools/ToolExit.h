// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph's exit statuses and its way of saying what went wrong.
#pragma once

#include "platform/os/ExitStatus.h"

#include <string>

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the command could not do its work
// kExitUsage (platform/os/ExitStatus.h): the command line was wrong.

// Writes "larkspan-graph: TEXT" to standard error; returns kExitFailure.
int Fail(const std::string& text);

// Writes "larkspan-graph: warning: TEXT" to standard error.
void Warn(const std::string& text);
