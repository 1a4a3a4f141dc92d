#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pacing.h"
#include "ui/UiCalls.h"


TEST(UiCalls, BlockingRunsOnTheUiThreadAndWaitsForIt)
{
    QObject context;
    TUiCalls calls(&context);
    QThread* uiThread = QThread::currentThread();

    // On the UI thread the body runs at once.
    bool ranHere = false;
    EXPECT_TRUE(calls.Blocking([&] { ranHere = true; }));
    EXPECT_TRUE(ranHere);

    QEventLoop loop;
    QThread* ranOn = nullptr;
    int order = 0, bodyAt = 0, returnedAt = 0;
    bool result = false;
    std::thread worker([&] {
        result = calls.Blocking([&] {
            ranOn = QThread::currentThread();
            bodyAt = ++order;
        });
        returnedAt = ++order;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, uiThread);
    EXPECT_EQ(bodyAt, 1);
    EXPECT_EQ(returnedAt, 2);
}

TEST(UiCalls, CloseLetsAWaitingCallerGoAndDropsItsBody)
{
    QObject context;
    TUiCalls calls(&context);
    TEvent queued;
    std::atomic<bool> bodyRan{false};
    bool result = true;
    // The UI thread does not serve events: the worker stays in its wait until Close.
    std::thread worker([&] {
        queued.Set();
        result = calls.Blocking([&] { bodyRan = true; });
    });
    ASSERT_TRUE(queued.WaitFor(std::chrono::seconds(30)));
    calls.Close();
    worker.join();
    EXPECT_FALSE(result);
    // The queued body arrives later and is dropped.
    QCoreApplication::processEvents();
    EXPECT_FALSE(bodyRan);

    // After Close every call returns at once without effect, on any thread.
    bool later = true, posted = true;
    std::thread after([&] {
        later = calls.Blocking([&] { bodyRan = true; });
        posted = calls.Post([&] { bodyRan = true; });
    });
    after.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(later);
    EXPECT_FALSE(posted);
    EXPECT_FALSE(calls.Blocking([&] { bodyRan = true; }));
    EXPECT_FALSE(bodyRan);
}

TEST(UiCalls, PostNeverWaitsAndRunsInOrder)
{
    QObject context;
    TUiCalls calls(&context);
    std::vector<int> seen;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(calls.Post([&seen, i] { seen.push_back(i); }));
    });
    worker.join(); // returned although the UI thread served nothing yet
    EXPECT_TRUE(seen.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));

    // Posted before Close, served after: dropped.
    calls.Post([&seen] { seen.push_back(9); });
    calls.Close();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(UiCalls, ABodyThatRunsItsOwnEventLoopDoesNotHoldTheOthersBack)
{
    QObject context;
    TUiCalls calls(&context);
    std::vector<std::string> seen;
    QEventLoop outer;
    std::thread second;
    std::thread first([&] {
        calls.Blocking([&] {
            // A modal box: an event loop inside the body, left when the second call has run.
            seen.push_back("first begins");
            QEventLoop modal;
            second = std::thread([&] {
                calls.Blocking([&] {
                    seen.push_back("second");
                    QMetaObject::invokeMethod(&modal, &QEventLoop::quit, Qt::QueuedConnection);
                });
            });
            modal.exec();
            seen.push_back("first ends");
        });
        QMetaObject::invokeMethod(&outer, &QEventLoop::quit, Qt::QueuedConnection);
    });
    outer.exec();
    first.join();
    second.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"first begins", "second", "first ends"}));
}

TEST(UiCalls, CloseLetsGoACallerWhoseBodyRunsItsOwnEventLoop)
{
    QObject context;
    TUiCalls calls(&context);
    TEvent returned;
    bool result = true;
    bool returnedWhileBodyRan = false;
    QEventLoop outer;
    std::thread worker([&] {
        result = calls.Blocking([&] {
            // A modal box under which the window closes: its loop ends only
            // after the caller has gone on.
            QEventLoop modal;
            QTimer::singleShot(0, &modal, [&] {
                calls.Close();
                returnedWhileBodyRan = returned.WaitFor(std::chrono::seconds(30));
                modal.quit();
            });
            modal.exec();
            QMetaObject::invokeMethod(&outer, &QEventLoop::quit, Qt::QueuedConnection);
        });
        returned.Set();
    });
    outer.exec();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(returnedWhileBodyRan);
}
