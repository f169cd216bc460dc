/*
 * Carries work from other threads to the main thread and blocks each caller until its action has
 * run or been dropped. Run wraps the action in a shared Task, Post queues it and posts a call to
 * the Qt event loop, RunOne executes it there, and Wait sleeps until the task is settled, after
 * which Run rethrows what the action threw. Install comes first, on the thread that is to count as
 * main.
 */
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Task {
    std::function<void()> action;
    std::exception_ptr error;
    bool done = false;
    // Set in place of done when the task is refused or dropped without running; both flags change
    // under mutex_, so Wait can't miss a wakeup.
    bool gone = false;
};

class Dispatcher {
public:
    void Post(const std::shared_ptr<Task>& task)
    {
        {
            std::lock_guard lock(mutex_);
            if (shutdown_) {
                task->gone = true;
                return;
            }
            queue_.push_back(task);
        }
        // One posted call per task: each runs the oldest task, so the order
        // of the queue, not of event delivery, decides.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { RunOne(); }, Qt::QueuedConnection);
    }

    void Wait(const std::shared_ptr<Task>& task)
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return task->done || task->gone; });
    }

    void Open()
    {
        std::lock_guard lock(mutex_);
        shutdown_ = false;
    }

    void Shutdown()
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        // A task that RunOne has already taken is no longer queued, so it still ends as done and
        // its caller gets the real outcome.
        for (auto& task : queue_)
            task->gone = true;
        queue_.clear();
        cv_.notify_all();
    }

    std::thread::id mainThread = std::this_thread::get_id();

    void RunOne()
    {
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(mutex_);
            // Calls posted before Shutdown may still arrive after it has cleared the queue.
            if (queue_.empty())
                return;
            task = queue_.front();
            queue_.pop_front();
        }
        // Runs with mutex_ released, so other threads can post meanwhile and the action can call
        // Post itself.
        try {
            task->action();
        } catch (...) {
            task->error = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        task->done = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Task>> queue_;
    bool shutdown_ = false;
};

// Lives until the process ends: waiting threads may outlast the application.
Dispatcher g_instance;
Dispatcher* g_dispatcher = nullptr;

}  // namespace

namespace MainThread {

void Install()
{
    g_instance.mainThread = std::this_thread::get_id();
    g_instance.Open();
    g_dispatcher = &g_instance;
}

void Shutdown()
{
    if (g_dispatcher)
        g_dispatcher->Shutdown();
}

bool IsMainThread()
{
    return g_dispatcher && std::this_thread::get_id() == g_dispatcher->mainThread;
}

void Run(std::function<void()> action)
{
    if (!g_dispatcher)
        throw EMainThreadGone();
    // Queuing from the main thread would block the very thread that has to run the task.
    if (IsMainThread()) {
        action();
        return;
    }
    auto task = std::make_shared<Task>();
    task->action = std::move(action);
    g_dispatcher->Post(task);
    g_dispatcher->Wait(task);
    if (task->gone)
        throw EMainThreadGone();
    if (task->error)
        std::rethrow_exception(task->error);
}

}  // namespace MainThread

