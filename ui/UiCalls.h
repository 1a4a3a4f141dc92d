#pragma once
// Hands work from any thread to the UI thread: a posted call runs later on the
// UI thread; a blocking call runs there while the caller waits for it. Every
// wait is releasable: Close (on the UI thread, when the window goes) lets each
// waiting caller go, drops the calls still queued, and makes later calls
// return at once without effect. So no worker waits on a window that is gone.
//
// Calls run in the order they were made. They wait in one queue that queued Qt
// calls drain, at most one of them pending at a time, so calls that arrive
// together cost the UI thread one wake-up; a body that runs an event loop of
// its own (a modal box) does not hold the others back.
//
// A body may run, or go on running, after its caller has been let go, so it
// must own what it uses (capture copies, not references to the caller's locals).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

class TUiCalls {
public:
    // Context: an object living on the UI thread; calls run in its thread and
    // are dropped if it is destroyed first.
    explicit TUiCalls(QObject* Context);
    // Closes.
    ~TUiCalls();
    TUiCalls(const TUiCalls&) = delete;
    TUiCalls& operator=(const TUiCalls&) = delete;

    // Any thread: runs Body on the UI thread and returns once it has run (at
    // once when called on the UI thread). False when the body did not run
    // because the calls were closed before or while waiting.
    bool Blocking(std::function<void()> Body);
    // Any thread, never blocks: queues Body for the UI thread. False when closed.
    bool Post(std::function<void()> Body);
    // UI thread: releases every waiter, the callers of bodies under way too,
    // and drops every queued or later body.
    void Close();
    bool Closed() const;
    bool OnUiThread() const;

    // Blocking calls from other threads so far, and the time their callers waited.
    uint64_t WaitedCalls() const { return FWaitedCalls.load(); }
    std::chrono::nanoseconds WaitedTime() const { return std::chrono::nanoseconds(FWaitedNs.load()); }

private:
    // One call; a blocking caller waits on the call's own signal, so finishing
    // one call wakes only its caller.
    struct TCall {
        std::function<void()> Body;
        bool Blocking = false;
        std::mutex Lock;
        std::condition_variable Changed;
        bool Finished = false; // the body ran, or was dropped, or Close let the caller go
        bool Ran = false;
    };
    struct TShared {
        std::mutex Lock;
        bool Closed = false;
        std::deque<std::shared_ptr<TCall>> Queue;
        // A drain is queued and has not begun: new calls need no wake-up of their own.
        bool Draining = false;
        // The calls whose bodies are running (nested when a body runs an event loop).
        std::vector<std::shared_ptr<TCall>> Running;
    };
    bool Enqueue(const std::shared_ptr<TCall>& Call);
    static void PostDrain(QObject* Context, const std::shared_ptr<TShared>& Shared);
    static void Drain(QObject* Context, const std::shared_ptr<TShared>& Shared);
    static void Finish(TCall& Call, bool Ran);

    QObject* FContext;
    std::shared_ptr<TShared> FShared;
    std::atomic<uint64_t> FWaitedCalls{0};
    std::atomic<int64_t> FWaitedNs{0};
};
