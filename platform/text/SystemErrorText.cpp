// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/SystemErrorText.h"

#include "platform/com/DirectShow.h"
#include "platform/log/LogText.h"
#include "platform/text/SystemError.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct KnownText {
    HRESULT code;
    const char* text;
};

// Codes returned by our own layers, with the texts users know them by.
constexpr KnownText kKnownTexts[] = {
    {E_NOTIMPL, "Not implemented."},
    {E_NOINTERFACE, "No such interface supported."},
    {E_POINTER, "Invalid pointer."},
    {E_ABORT, "Operation aborted."},
    {E_FAIL, "Unspecified error."},
    {E_UNEXPECTED, "Catastrophic failure."},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {STG_E_FILENOTFOUND, "The compound file holds no stream of that name."},
    {STG_E_READFAULT, "The compound file could not be read."},
    {STG_E_INVALIDFLAG, "A compound file can only be opened for reading."},
    {STG_E_INVALIDHEADER, "The file is not a compound file."},
    {CLASS_E_NOAGGREGATION, "The object cannot be part of another object."},
    {REGDB_E_CLASSNOTREG, "No such kind of object is known."},
    {VFW_E_WRONG_STATE, "The filter's file can only be changed while the graph is stopped."},
};

constexpr std::uint32_t FACILITY_DYNAMIC_TEXT = 0x0F1;
constexpr std::size_t kMaxDynamicTexts = 4096;
// Texts may be long (a pipeline's message quotes the file name, up to 64 KiB
// from the scheduler): the oldest are forgotten beyond this many bytes.
constexpr std::size_t kMaxDynamicBytes = 2 * 1024 * 1024;
// A code's 16 bits name a slot and the turn in which it was taken, so a
// forgotten code says nothing rather than a newer text; codes come round
// again only after this many texts.
constexpr std::uint32_t kDynamicIds = 0x10000;
static_assert(kDynamicIds % kMaxDynamicTexts == 0);
constexpr std::uint32_t kNoId = ~0u;

class DynamicTexts {
public:
    HRESULT Add(const std::string& text)
    {
        std::lock_guard lock(mutex_);
        if (auto it = codes_.find(text); it != codes_.end())
            return it->second;
        const std::uint32_t id = next_++ % kDynamicIds;
        const std::size_t slot = id % kMaxDynamicTexts;
        if (slot < texts_.size()) {
            Forget(slot);
            texts_[slot] = text;
            ids_[slot] = id;
        } else {
            texts_.push_back(text);
            ids_.push_back(id);
        }
        bytes_ += text.size();
        const HRESULT code = MakeResult(0x80000000u | (FACILITY_DYNAMIC_TEXT << 16) | id);
        codes_[text] = code;
        // Slots are taken in turn, so the one after this is the oldest.
        for (std::size_t age = 1; bytes_ > kMaxDynamicBytes && age < texts_.size(); ++age)
            Forget((slot + age) % texts_.size());
        return code;
    }

    bool Find(HRESULT code, std::string& text) const
    {
        const auto bits = static_cast<std::uint32_t>(code);
        if (code >= 0 || ((bits >> 16) & 0x7FFu) != FACILITY_DYNAMIC_TEXT)
            return false;
        std::lock_guard lock(mutex_);
        const std::uint32_t id = bits & 0xFFFFu;
        const std::size_t slot = id % kMaxDynamicTexts;
        if (slot >= texts_.size() || ids_[slot] != id)
            return false;
        text = texts_[slot];
        return true;
    }

private:
    // The slot's code has no text from now on.
    void Forget(std::size_t slot)
    {
        codes_.erase(texts_[slot]);
        bytes_ -= texts_[slot].size();
        std::string().swap(texts_[slot]);
        ids_[slot] = kNoId;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::uint32_t> ids_;  // the id each slot's text was given; kNoId once forgotten
    std::unordered_map<std::string, HRESULT> codes_;
    std::size_t bytes_ = 0;  // of texts_
    std::uint32_t next_ = 0;
};

DynamicTexts& Dynamic()
{
    static DynamicTexts texts;
    return texts;
}

std::string Trimmed(std::string text)
{
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.back());
        if (c > 32 && c != '.')
            break;
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string SystemErrorText(HRESULT code)
{
    for (const KnownText& known : kKnownTexts)
        if (known.code == code)
            return Trimmed(known.text);
    if (IsErrnoResult(code)) {
        std::string text = ErrnoText(ErrnoOfResult(code));
        if (text.starts_with("Unknown error"))
            return {};
        return Trimmed(std::move(text));
    }
    // A pipeline's own message may be long; it is kept whole so the user
    // learns the cause.
    std::string text;
    if (Dynamic().Find(code, text))
        return Trimmed(std::move(text));
    return {};
}

HRESULT ResultWithText(const std::string& text)
{
    // Trimmed first, so that a message's own trailing line break goes
    // rather than showing as \x0D\x0A.
    return Dynamic().Add(LogText(Trimmed(text)));
}
