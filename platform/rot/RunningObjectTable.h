// SPDX-License-Identifier: GPL-2.0-or-later
// The running object table: live objects registered under a moniker so that a
// viewer of the same user can find and inspect them (larkspan-graph list and
// dot). Each registration is a Unix socket in the per-user table directory
// (platform/rot/RotDirectory.h) named by the moniker's display name. A weak
// registration: when the process ends its entries go stale, and a viewer
// removes them. The table holds a reference to each registered object until
// it is revoked. Main thread only.
#pragma once

#include "platform/com/Com.h"

#include <string>

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;

// Register: the name was registered already; the new registration replaces it.
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = MakeResult(0x000401E7);

class IMoniker : public IUnknown {
public:
    static constexpr IID iid{0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetDisplayName(std::u16string* name) = 0;
};

// What a viewer sees of a registered object: one that offers IRotView answers
// the viewer's requests; any other is refused with E_NOINTERFACE.
class IRotView : public IUnknown {
public:
    static constexpr IID iid{0xA8C297F1, 0xB90F, 0x4B82, {0x9C, 0xF4, 0x7B, 0x54, 0x27, 0x54, 0x9E, 0xA7}};
    // The object drawn as Graphviz dot.
    virtual HRESULT GetDot(std::string* dot) = 0;
};

class IRunningObjectTable : public IUnknown {
public:
    static constexpr IID iid{0x00000010, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // flags: ROTFLAGS_*; neither changes anything here (the table is per
    // user and lives in the registering process). *cookie is never 0.
    virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
    // E_INVALIDARG for a cookie that is not registered.
    virtual HRESULT Revoke(DWORD cookie) = 0;
};

// reserved must be 0. Fails when the table directory cannot be made or is not
// this user's alone.
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);

// An item moniker: its display name is delimiter followed by item. The item
// must be usable as a file name: not empty, no '/', no NUL.
HRESULT CreateItemMoniker(const char16_t* delimiter, const char16_t* item, IMoniker** moniker);
