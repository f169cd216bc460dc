// SPDX-License-Identifier: GPL-2.0-or-later
// Reading compound files (OLE2 structured storage): a graph file's root
// storage and its streams.
#pragma once

#include "platform/com/DirectShow.h"

HRESULT StgIsStorageFile(const char16_t* name);
HRESULT StgOpenStorage(const char16_t* name, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                       IStorage** ppstg);
