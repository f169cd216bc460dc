// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/rot/RunningObjectTable.h"

#include "platform/com/ComObject.h"
#include "platform/os/MainThread.h"
#include "platform/rot/RotDirectory.h"
#include "platform/rot/RotListener.h"
#include "platform/rot/RotProtocol.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"

#include <map>
#include <memory>
#include <vector>

namespace {

// Keeps the process's registered objects and answers viewers' requests about them. A moniker
// supplies the name, TRunningObjectTable checks it and passes it to the one TRegistry, which
// starts a TRotListener on a socket of that name and hands out a cookie. A request comes back
// through the listener to Reply, which asks the object for its graph. The entry and its listener's
// callback share a TPublished, whose revoked flag must be set before the entry lets go of the
// object.
class TItemMoniker final : public ComObject<IMoniker> {
public:
    explicit TItemMoniker(std::u16string displayName) : displayName_(std::move(displayName)) {}
    HRESULT GetDisplayName(std::u16string* name) override
    {
        if (!name)
            return E_POINTER;
        *name = displayName_;
        return S_OK;
    }

private:
    std::u16string displayName_;
};

// What a viewer may see of a registration; touched on the main thread only.
struct TPublished {
    IUnknown* object = nullptr;  // held by the registration while not revoked
    bool revoked = false;
};

std::string Reply(const std::shared_ptr<TPublished>& published, const std::string& request)
{
    const auto error = [](const std::string& text) { return std::string(RotProtocol::kReplyError) + text + "\n"; };
    // Tested before the object is touched: a request may have been waiting for the main thread
    // while the entry was revoked, and the pointer may no longer be valid.
    if (published->revoked)
        return error("The entry has been revoked.");
    if (request != RotProtocol::kRequestDot)
        return error("Unknown request \"" + request + "\".");
    ComPtr<IRotView> view;
    std::string dot;
    // An object without IRotView fails here, and the viewer gets the text of that error as the
    // reply.
    HRESULT hr = published->object->QueryInterface(IRotView::iid, view.put_void());
    if (SUCCEEDED(hr))
        hr = view->GetDot(&dot);
    if (FAILED(hr))
        return error(SystemErrorText(hr));
    return std::string(RotProtocol::kReplyOk) + dot;
}

// Every registration of this process, by cookie.
class TRegistry {
public:
    HRESULT Register(const std::string& directory, IUnknown* object, const std::string& name, DWORD& cookie)
    {
        ReapFinished();
        HRESULT result = S_OK;
        for (auto& [oldCookie, entry] : entries_) {
            if (entry.name == name) {
                // Must come before Start: it unlinks the old socket, so the new one can bind the
                // same path. Erasing changes the map being walked, hence the break straight after;
                // names are unique, so there is no second match to find.
                Revoke(oldCookie);
                result = MK_S_MONIKERALREADYREGISTERED;
                break;
            }
        }
        // The callback shares this record but takes no reference to the object, so a listener
        // still winding down does not keep a revoked object alive.
        auto published = std::make_shared<TPublished>();
        published->object = object;
        std::unique_ptr<TRotListener> listener;
        const HRESULT hr = TRotListener::Start(
            directory + "/" + name, [published](const std::string& request) { return Reply(published, request); },
            listener);
        if (FAILED(hr))
            return hr;
        // Written only after the listener has started; on failure the caller's cookie is
        // untouched.
        cookie = NextCookie();
        entries_[cookie] = TEntry{name, ComPtr<IUnknown>(object), std::move(published), std::move(listener)};
        return result;
    }

    HRESULT Revoke(DWORD cookie)
    {
        ReapFinished();
        const auto it = entries_.find(cookie);
        if (it == entries_.end())
            return E_INVALIDARG;
        TEntry& entry = it->second;
        // Flag first, then stop, then erase: the erase drops the table's reference, and a request
        // still in hand-over must find the flag set by then.
        entry.published->revoked = true;
        entry.listener->Stop();
        // Destroying the listener here would join a thread that may be waiting for this very
        // thread. It is parked until ReapFinished finds it ended.
        retired_.push_back(std::move(entry.listener));
        entries_.erase(it);
        return S_OK;
    }

    // At the end of the process: entries left registered go with it.
    ~TRegistry()
    {
        // Stops the listeners in a pass of their own, so that their threads can wind down side by
        // side before the checks below. The joins follow when the members are destroyed.
        for (auto& [cookie, entry] : entries_) {
            entry.published->revoked = true;
            entry.listener->Stop();
        }
        bool waiting = false;
        for (auto& [cookie, entry] : entries_)
            waiting = waiting || !entry.listener->Finished();
        for (const auto& listener : retired_)
            waiting = waiting || !listener->Finished();
        // A request in the middle of its hand-over would wait for ever.
        if (waiting)
            MainThread::Shutdown();
    }

private:
    // Members are destroyed in reverse order, so the listener's thread is joined before the object
    // is released.
    struct TEntry {
        std::string name;
        ComPtr<IUnknown> object;
        std::shared_ptr<TPublished> published;
        std::unique_ptr<TRotListener> listener;
    };

    DWORD NextCookie()
    {
        // Skips 0, which is never a valid cookie, and cookies still in use. After the counter
        // wraps to 0 the next cookie is 1, or 2 if 1 is still registered.
        while (nextCookie_ == 0 || entries_.contains(nextCookie_))
            ++nextCookie_;
        return nextCookie_++;
    }

    void ReapFinished()
    {
        // Erasing runs the listener's destructor, which joins; for a finished thread that is
        // brief.
        std::erase_if(retired_, [](const auto& listener) { return listener->Finished(); });
    }

    std::map<DWORD, TEntry> entries_;
    std::vector<std::unique_ptr<TRotListener>> retired_;  // stopped, thread still ending
    DWORD nextCookie_ = 1;
};

// One registry for the whole process, made on first use and destroyed at exit. Table objects share
// it, so a cookie from one can be revoked through another.
TRegistry& Registry()
{
    static TRegistry registry;
    return registry;
}

bool UsableAsFileName(const std::string& name)
{
    // An embedded NUL would cut the path short when it is passed as a C string, so the socket
    // would get a different name from the one registered.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

class TRunningObjectTable final : public ComObject<IRunningObjectTable> {
public:
    explicit TRunningObjectTable(std::string directory) : directory_(std::move(directory)) {}

    HRESULT Register(DWORD, IUnknown* object, IMoniker* moniker, DWORD* cookie) override
    {
        if (!object || !moniker || !cookie)
            return E_INVALIDARG;
        std::u16string displayName;
        const HRESULT hr = moniker->GetDisplayName(&displayName);
        if (FAILED(hr))
            return hr;
        const auto name = Utf16ToText(displayName);
        // Checked again although CreateItemMoniker does so, because the moniker may be another
        // implementation of IMoniker. A bad name is refused before an existing entry is touched.
        if (!name || !UsableAsFileName(*name))
            return E_INVALIDARG;
        return Registry().Register(directory_, object, *name, *cookie);
    }

    HRESULT Revoke(DWORD cookie) override { return Registry().Revoke(cookie); }

private:
    std::string directory_;
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table)
{
    if (!table)
        return E_POINTER;
    *table = nullptr;
    if (reserved != 0)
        return E_INVALIDARG;
    // The path is worked out and checked, and the directory made if missing, on each call; the
    // table object then keeps that path for its registrations.
    const std::string directory = RotDirectoryPath();
    const HRESULT hr = CheckRotDirectory(directory, true);
    if (FAILED(hr))
        return hr;
    *table = MakeComObject<TRunningObjectTable>(directory).Detach();
    return S_OK;
}

HRESULT CreateItemMoniker(const char16_t* delimiter, const char16_t* item, IMoniker** moniker)
{
    if (!moniker)
        return E_POINTER;
    *moniker = nullptr;
    if (!delimiter || !item)
        return E_INVALIDARG;
    const std::u16string displayName = std::u16string(delimiter) + item;
    const auto name = Utf16ToText(displayName);
    // The joined name is what gets tested, so a '/' in the delimiter is refused as well. The
    // converted text serves only this test; the moniker keeps the UTF-16 form.
    if (!name || !UsableAsFileName(*name))
        return E_INVALIDARG;
    *moniker = MakeComObject<TItemMoniker>(displayName).Detach();
    return S_OK;
}
