// SPDX-License-Identifier: GPL-2.0-or-later
// The listening socket of one running object table entry, served on a thread
// of its own. Requests are answered on the main thread through the hand-over
// (platform/os/MainThread.h), one connection at a time; only the same user may
// connect. The socket file exists from Start until Stop.
#pragma once

#include "platform/com/Com.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

class TRotListener {
public:
    // Runs on the main thread with the request line; returns the whole reply.
    using Answer = std::function<std::string(const std::string& request)>;

    // Binds a socket at path (a stale one, left by a process that has gone,
    // is replaced) and starts serving it. Failures are errno codes.
    static HRESULT Start(const std::string& path, Answer answer, std::unique_ptr<TRotListener>& listener);

    // Removes the socket file and tells the thread to end, without waiting:
    // the thread may be waiting for the main thread, which is the caller.
    void Stop();
    // The thread has ended (after Stop, at once or soon).
    bool Finished() const;

    // Stops and joins the thread. Only when Finished(), or once the main
    // thread takes no more hand-overs (MainThread::Shutdown), since a request
    // being answered waits for it.
    ~TRotListener();
    TRotListener(const TRotListener&) = delete;
    TRotListener& operator=(const TRotListener&) = delete;

    struct State;
    // Only Start makes listeners.
    class Key {
        friend class TRotListener;
        Key() = default;
    };
    TRotListener(Key, std::string path, std::shared_ptr<State> state);

private:

    std::string path_;
    std::shared_ptr<State> state_;
    std::thread thread_;
    bool stopped_ = false;
};
