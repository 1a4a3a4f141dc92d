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

void TUiCalls::Close()
{
    {
        std::lock_guard<std::mutex> hold(FShared->Lock);
        FShared->Closed = true;
    }
    FShared->Changed.notify_all();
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
    // Done is set by the UI thread once the body has run or been dropped; the
    // waiter leaves on that or on Close.
    struct TCall {
        bool Done = false;
        bool Ran = false;
    };
    auto call = std::make_shared<TCall>();
    std::shared_ptr<TShared> shared = FShared;
    {
        std::lock_guard<std::mutex> hold(shared->Lock);
        if (shared->Closed)
            return false;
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
                call->Done = true;
                call->Ran = run;
            }
            shared->Changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(shared->Lock);
    shared->Changed.wait(hold, [&] { return call->Done || shared->Closed; });
    return call->Done && call->Ran;
}
