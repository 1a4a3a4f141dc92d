/*
 * Carries function bodies from any thread to the thread of a context object, through one locked
 * queue that Qt queued calls empty. The first call queued since the last drain began posts a new
 * drain; the drain runs the bodies one by one and marks each call finished, which wakes a blocking
 * caller. Closing marks queued and running calls finished as not run. The queue state is held by
 * shared pointer, so a drain that fires after the object is gone still finds it, closed.
 */
#include "ui/UiCalls.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

TUiCalls::TUiCalls(QObject* Context) : FContext(Context), FShared(std::make_shared<TShared>()) {}

TUiCalls::~TUiCalls()
{
    Close();
}

bool TUiCalls::OnUiThread() const
{
    return QThread::currentThread() == FContext->thread();
}

bool TUiCalls::Closed() const
{
    std::lock_guard<std::mutex> hold(FShared->Lock);
    return FShared->Closed;
}

void TUiCalls::Finish(TCall& Call, bool Ran)
{
    {
        std::lock_guard<std::mutex> hold(Call.Lock);
        // The first outcome stands: if Close has let the caller go with false, the drain's later
        // true for the same call changes nothing.
        if (Call.Finished)
            return;
        Call.Finished = true;
        Call.Ran = Ran;
    }
    Call.Changed.notify_one();
}

void TUiCalls::Close()
{
    std::deque<std::shared_ptr<TCall>> dropped;
    std::vector<std::shared_ptr<TCall>> running;
    {
        // Setting Closed and emptying the queue under one lock leaves Enqueue two outcomes: its
        // call is among the dropped ones, or it sees Closed and returns false. Running is copied,
        // not swapped, because each mark removes its own entry later.
        std::lock_guard<std::mutex> hold(FShared->Lock);
        FShared->Closed = true;
        dropped.swap(FShared->Queue);
        running = FShared->Running;
    }
    for (const auto& call : dropped)
        Finish(*call, false);
    // Close runs inside such a body's event loop: its caller would otherwise
    // wait until that loop ends, which may need the caller to end first.
    for (const auto& call : running)
        Finish(*call, false);
}

void TUiCalls::PostDrain(QObject* Context, const std::shared_ptr<TShared>& Shared)
{
    QMetaObject::invokeMethod(
        Context, [Context, Shared] { Drain(Context, Shared); }, Qt::QueuedConnection);
}

void TUiCalls::Drain(QObject*, const std::shared_ptr<TShared>& Shared)
{
    {
        // From here on a new call queues the next drain: if a body below runs
        // an event loop of its own, that loop serves the calls queued meanwhile.
        std::lock_guard<std::mutex> hold(Shared->Lock);
        Shared->Draining = false;
    }
    for (;;) {
        std::shared_ptr<TCall> call;
        {
            std::lock_guard<std::mutex> hold(Shared->Lock);
            if (Shared->Queue.empty() || Shared->Closed)
                return;
            call = std::move(Shared->Queue.front());
            Shared->Queue.pop_front();
        }
        // While its body runs, Close can still let the caller go.
        struct TRunningMark {
            TShared& Shared;
            const std::shared_ptr<TCall>& Call;
            TRunningMark(TShared& S, const std::shared_ptr<TCall>& C) : Shared(S), Call(C)
            {
                std::lock_guard<std::mutex> hold(Shared.Lock);
                Shared.Running.push_back(Call);
            }
            ~TRunningMark()
            {
                std::lock_guard<std::mutex> hold(Shared.Lock);
                std::erase(Shared.Running, Call);
            }
            TRunningMark(const TRunningMark&) = delete;
            TRunningMark& operator=(const TRunningMark&) = delete;
        };
        {
            const TRunningMark mark(*Shared, call);
            // Runs with neither lock held, so the body may itself post calls or close.
            call->Body();
        }
        Finish(*call, true);
    }
}

bool TUiCalls::Enqueue(const std::shared_ptr<TCall>& Call)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(FShared->Lock);
        if (FShared->Closed)
            return false;
        FShared->Queue.push_back(Call);
        // Of three calls posted before the drain begins, the first sets the flag and wakes the
        // thread; the other two only join the queue.
        if (!FShared->Draining)
            wake = FShared->Draining = true;
    }
    if (wake)
        PostDrain(FContext, FShared);
    return true;
}

bool TUiCalls::Post(std::function<void()> Body)
{
    auto call = std::make_shared<TCall>();
    call->Body = std::move(Body);
    return Enqueue(call);
}

bool TUiCalls::Blocking(std::function<void()> Body)
{
    // Queueing and waiting here would deadlock, as the waiting thread is the one that has to run
    // the drain.
    if (OnUiThread()) {
        if (Closed())
            return false;
        Body();
        return true;
    }
    auto call = std::make_shared<TCall>();
    call->Body = std::move(Body);
    call->Blocking = true;
    const auto begin = std::chrono::steady_clock::now();
    if (!Enqueue(call))
        return false;
    bool ran;
    {
        std::unique_lock<std::mutex> hold(call->Lock);
        call->Changed.wait(hold, [&] { return call->Finished; });
        ran = call->Ran;
    }
    ++FWaitedCalls;
    FWaitedNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
    return ran;
}
