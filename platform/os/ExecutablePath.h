// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

// The directory of the running executable with its trailing '/', found
// through /proc/self/exe; empty if that cannot be read.
std::string ExecutableDirectory();
