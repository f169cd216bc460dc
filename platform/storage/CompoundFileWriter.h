// SPDX-License-Identifier: GPL-2.0-or-later
// Writes compound files (OLE2 structured storage) through libgsf: how the
// graph tool saves a graph file. The server itself only reads them.
#pragma once

#include "platform/com/Com.h"

#include <string>

// Writes path as a compound file whose root storage holds one stream,
// streamName, with bytes. The file appears whole or not at all (libgsf
// writes a temporary file beside it and renames it when done).
HRESULT WriteCompoundFile(const std::string& path, const std::string& streamName, const std::string& bytes);
