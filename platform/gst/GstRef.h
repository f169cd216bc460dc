// SPDX-License-Identifier: GPL-2.0-or-later
// Owning handles for GStreamer objects: each releases what it holds
// when it goes out of scope, so no early return leaks a reference.
#pragma once

#include "platform/glib/GObjectPtr.h"

#include <gst/gst.h>

#include <memory>
#include <utility>

// A counted reference to a GstObject (element, bus, pad, ...), or none.
template <class T>
class GstRef {
public:
    GstRef() = default;
    GstRef(const GstRef& o) : p_(o.p_) { if (p_) gst_object_ref(p_); }
    GstRef(GstRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~GstRef() { Reset(); }
    GstRef& operator=(GstRef o) noexcept { std::swap(p_, o.p_); return *this; }

    // Takes over a reference the caller owns (transfer full).
    static GstRef Adopt(T* p) { GstRef r; r.p_ = p; return r; }
    // Takes over a floating reference (a new element), sinking it.
    static GstRef AdoptFloating(T* p)
    {
        GstRef r;
        r.p_ = p ? static_cast<T*>(gst_object_ref_sink(p)) : nullptr;
        return r;
    }
    // Adds a reference of its own (transfer none).
    static GstRef Share(T* p)
    {
        GstRef r;
        r.p_ = p ? static_cast<T*>(gst_object_ref(p)) : nullptr;
        return r;
    }

    void Reset()
    {
        if (T* p = std::exchange(p_, nullptr))
            gst_object_unref(p);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

struct GstMessageUnref {
    void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using GstMessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;

struct GstQueryUnref {
    void operator()(GstQuery* q) const { gst_query_unref(q); }
};
using GstQueryPtr = std::unique_ptr<GstQuery, GstQueryUnref>;

struct GstIteratorFree {
    void operator()(GstIterator* i) const { gst_iterator_free(i); }
};
using GstIteratorPtr = std::unique_ptr<GstIterator, GstIteratorFree>;
