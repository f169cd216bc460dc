// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

enum TaskState : int { kPending, kDone, kGone };

struct Task {
    std::function<void()> action;
    std::exception_ptr error;
    // Each waiter sleeps on its own task, so finishing one wakes one thread,
    // however many connections wait. (A plain condition variable: no
    // spinning or yielding while the main thread works.)
    std::mutex mutex;
    std::condition_variable finished;
    TaskState state = kPending;  // guarded by mutex

    void Finish(TaskState final)
    {
        {
            std::lock_guard lock(mutex);
            state = final;
        }
        finished.notify_one();
    }

    TaskState Wait()
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return state != kPending; });
        return state;
    }
};

class Dispatcher {
public:
    void Post(const std::shared_ptr<Task>& task)
    {
        {
            std::lock_guard lock(mutex_);
            if (shutdown_) {
                task->Finish(kGone);
                return;
            }
            queue_.push_back(task);
            // One posted call drains the queue in order; more are posted
            // only once it has found the queue empty.
            if (drainPosted_)
                return;
            drainPosted_ = true;
        }
        PostDrain();
    }

    void Open()
    {
        std::lock_guard lock(mutex_);
        shutdown_ = false;
    }

    std::size_t Waiting()
    {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    void Shutdown()
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        for (auto& task : queue_)
            task->Finish(kGone);
        queue_.clear();
    }

    // Read by every caller; written again by an Install after a Shutdown,
    // while threads of the earlier run may still be asking.
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};

private:
    void PostDrain();

    // Runs the queued tasks one at a time, oldest first. After a batch it
    // yields to the toolkit's other events and comes back.
    void Drain()
    {
        for (int ran = 0; ran < kBatch; ++ran) {
            std::shared_ptr<Task> task;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    drainPosted_ = false;
                    return;
                }
                task = queue_.front();
                queue_.pop_front();
            }
            try {
                task->action();
            } catch (...) {
                task->error = std::current_exception();
            }
            task->Finish(kDone);
        }
        PostDrain();
    }

    static constexpr int kBatch = 64;

    std::mutex mutex_;
    std::deque<std::shared_ptr<Task>> queue_;
    bool shutdown_ = false;
    bool drainPosted_ = false;  // a Drain call is queued or running
};

// Lives until the process ends: waiting threads may outlast the application.
Dispatcher g_instance;
std::atomic<Dispatcher*> g_dispatcher{nullptr};

void Dispatcher::PostDrain()
{
    // The queued call captures nothing: what a functor holds is written by
    // the posting thread and read on the main thread through Qt's event
    // queue, whose locking ThreadSanitizer cannot see. The queue itself is
    // guarded by mutex_.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { g_instance.Drain(); }, Qt::QueuedConnection);
}

}  // namespace

namespace MainThread {

void Install()
{
    g_instance.mainThread.store(std::this_thread::get_id());
    g_instance.Open();
    g_dispatcher.store(&g_instance);
}

void Shutdown()
{
    if (Dispatcher* dispatcher = g_dispatcher.load())
        dispatcher->Shutdown();
}

std::size_t Waiting()
{
    Dispatcher* dispatcher = g_dispatcher.load();
    return dispatcher ? dispatcher->Waiting() : 0;
}

bool IsMainThread()
{
    const Dispatcher* dispatcher = g_dispatcher.load();
    return dispatcher && std::this_thread::get_id() == dispatcher->mainThread.load();
}

void Run(std::function<void()> action)
{
    Dispatcher* dispatcher = g_dispatcher.load();
    if (!dispatcher)
        throw EMainThreadGone();
    if (IsMainThread()) {
        action();
        return;
    }
    auto task = std::make_shared<Task>();
    task->action = std::move(action);
    dispatcher->Post(task);
    if (task->Wait() == kGone)
        throw EMainThreadGone();
    if (task->error)
        std::rethrow_exception(task->error);
}

}  // namespace MainThread

