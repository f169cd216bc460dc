// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan --check-config and --print-config: the INI read as the server
// reads it, for an operator, without starting the server. Start-up itself
// stays silent about the values.
#pragma once

#include "app/ProgramOptions.h"
#include "app/SettingsTable.h"

#include <ostream>
#include <span>
#include <string>

// --check-config: every problem once, in the file's order, each as
// "FILE:LINE: TEXT" (or "FILE: TEXT" for one without a line): a value that
// is no number, a section or key the server does not read (with the name a
// typo most likely meant), a switch whose needed values are missing, a tuner
// program that cannot run, a graph file that does not load as the server
// loads it or has no dump filter, an INI that cannot be read. Then one line,
// "FILE: N problems" or "FILE: the configuration is good".
// --print-config: first every setting of table with the value the server
// takes and where it comes from; the Girder password only as "(set)".
// exeDir: the program's directory with its trailing '/'. Returns 0 when no
// problem was found (or only the table was asked for and the INI could be
// read), 1 otherwise.
int CheckConfiguration(const TProgramOptions& options, const std::string& exeDir, std::ostream& out,
                       std::span<const TSettingRow> table = kSettingsTable);
