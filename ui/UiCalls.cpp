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
        if (Call.Finished)
            return;
        Call.Finished = true;
        Call.Ran = Ran;
    }
    Call.Changed.notify_one();
}

void TUiCalls::Close()
{
    std::set<std::shared_ptr<TCall>> waiting;
    {
        std::lock_guard<std::mutex> hold(FShared->Lock);
        FShared->Closed = true;
        waiting.swap(FShared->Waiting);
    }
    for (const auto& call : waiting)
        Finish(*call, false);
}

bool TUiCalls::Post(std::function<void()> Body)
{
    if (Closed())
        return false;
    std::shared_ptr<TShared> shared = FShared;
    QMetaObject::invokeMethod(
        FContext,
        [shared, body = std::move(Body)] {
            {
                std::lock_guard<std::mutex> hold(shared->Lock);
                if (shared->Closed)
                    return;
            }
            body();
        },
        Qt::QueuedConnection);
    return true;
}

bool TUiCalls::Blocking(std::function<void()> Body)
{
    if (OnUiThread()) {
        if (Closed())
            return false;
        Body();
        return true;
    }
    auto call = std::make_shared<TCall>();
    const auto begin = std::chrono::steady_clock::now();
    std::shared_ptr<TShared> shared = FShared;
    {
        std::lock_guard<std::mutex> hold(shared->Lock);
        if (shared->Closed)
            return false;
        shared->Waiting.insert(call);
    }
    QMetaObject::invokeMethod(
        FContext,
        [shared, call, body = std::move(Body)] {
            bool run;
            {
                std::lock_guard<std::mutex> hold(shared->Lock);
                run = !shared->Closed;
            }
            if (run)
                body();
            {
                std::lock_guard<std::mutex> hold(shared->Lock);
                shared->Waiting.erase(call);
            }
            Finish(*call, run);
        },
        Qt::QueuedConnection);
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
