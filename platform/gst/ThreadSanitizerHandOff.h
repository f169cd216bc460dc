// SPDX-License-Identifier: GPL-2.0-or-later
// An object handed from one thread to another through a library whose own
// locking ThreadSanitizer cannot see (GLib and GStreamer are not built with
// it, and their mutexes are plain futexes): the giving thread announces the
// hand-off after the object is made, the taking thread accepts it before it
// touches the object. Outside a ThreadSanitizer build both do nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define LARKSPAN_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LARKSPAN_TSAN_BUILD 1
#endif
#endif

#ifdef LARKSPAN_TSAN_BUILD
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

inline void AnnounceHandOff([[maybe_unused]] void* object)
{
#ifdef LARKSPAN_TSAN_BUILD
    __tsan_release(object);
#endif
}

inline void AcceptHandOff([[maybe_unused]] void* object)
{
#ifdef LARKSPAN_TSAN_BUILD
    __tsan_acquire(object);
#endif
}
