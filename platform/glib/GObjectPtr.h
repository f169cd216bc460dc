// SPDX-License-Identifier: GPL-2.0-or-later
// Owning handles for GLib objects: each releases what it holds when it goes
// out of scope, so no early return leaks a reference.
#pragma once

#include <glib-object.h>

#include <memory>

// A counted reference to a plain GObject (libgsf's inputs and outputs).
template <class T>
struct GObjectUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A GError out parameter that frees what it receives.
class GErrorOut {
public:
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    ~GErrorOut() { if (e_) g_error_free(e_); }
    GError** put() { return &e_; }
    GError* get() const { return e_; }
    explicit operator bool() const { return e_ != nullptr; }
    const char* message() const { return e_ && e_->message ? e_->message : ""; }

private:
    GError* e_ = nullptr;
};
