// SPDX-License-Identifier: GPL-2.0-or-later
// Where the settings come from: the INI file a server reads and the graph
// file its FileName names. The server (app/Main.cpp, app/Settings.cpp) and
// larkspan --check-config find both the same way, and word alike why the INI
// cannot be read.
#pragma once

#include <string>

// --ini's file made absolute (iniOption), or Larkspan.ini in exeDir (with its
// trailing '/') when iniOption is empty.
std::string IniFilePath(const std::string& iniOption, const std::string& exeDir);

// The graph file that FileName names, blanks around it trimmed; empty for
// none. With an INI named by --ini (iniGiven) a relative name is found from
// iniFile's directory, and so it is when iniFile (Larkspan.ini beside the
// program) is a symbolic link, from its target's directory; otherwise a
// bare name lives in exeDir and a name with a directory part stays as
// written.
std::string GraphFilePath(const std::string& fileName, bool iniGiven, const std::string& iniFile,
                          const std::string& exeDir);

// Why the INI cannot be read, from TIniFile::ReadError: "not a regular file",
// "larger than 1 MiB", or the system's text for the errno value.
std::string IniReadErrorText(int error);
