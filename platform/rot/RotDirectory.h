// SPDX-License-Identifier: GPL-2.0-or-later
// The per-user directory that holds the running object table: one Unix socket
// per registered object, named by its moniker's display name. Only its owner
// may use it: a directory that another user owns, or that others can write,
// is refused, so nobody can plant or swap an entry.
#pragma once

#include "platform/com/Com.h"

#include <string>

// $XDG_RUNTIME_DIR/larkspan-rot, else /tmp/larkspan-rot-UID (no trailing '/').
std::string RotDirectoryPath();

// Checks the directory at path; with create, makes it (mode 0700) when it is
// missing. Failures: the errno code (ENOENT when missing and not created,
// ENOTDIR for anything but a real directory), or a code whose text names
// the problem.
HRESULT CheckRotDirectory(const std::string& path, bool create);
