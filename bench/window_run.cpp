// Whether the main window keeps up with a run at full speed, and how long the
// detailed view of a large task takes. Offscreen (QT_QPA_PLATFORM=offscreen
// unless set).
//
// 1. A 10-connection run over a generated site (pauses shortened to 0), once
//    headless (TRunner with reports that drop everything) and once through
//    the window (New task through its widgets, both dialogs accepted); the
//    wall time of each and, for the window, how much of each second the UI
//    thread was busy (not waiting for events).
// 2. The detailed view of a task of --items items: building its text and
//    showing it in the log.
//
//   window_run [--pages N] [--items N] [--rounds R] [--threads T] [--pace SCALE]
//
// The UI thread's busy time is its processor time. --pace scales the threads'
// fixed pauses (0, the default: none).
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/StatusViews.h"
#include "run/TaskRun.h"
#include "platform/Pacing.h"
#include "task/NewTask.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "tests/support/DriverReports.h"
#include "tests/support/GeneratedSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "ui/AcceptOnShow.h"
#include "ui/ConfirmDlgUnit.h"
#include "ui/SimpleSetUnit.h"
#include "ui/Unit1.h"
#include "ui/UpdateSetUnit.h"
#include "ui/UserPrompts.h"

namespace {

using TClock = std::chrono::steady_clock;

// The calling thread's processor time in seconds.
double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Since(TClock::time_point T)
{
    return std::chrono::duration<double>(TClock::now() - T).count();
}

// Message boxes and file dialogs that answer at once and show nothing.
class TSilentPrompts : public TUserPrompts {
public:
    void ShowMessage(const std::string& Text, const std::string&) override { Last = Text; }
    bool ConfirmOkCancel(const std::string&, const std::string&) override { return true; }
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
    std::optional<std::string> OpenFile(const std::string&, const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    std::optional<std::string> SaveFile(const std::string&, const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    std::string Last;
};

struct TRunFigures {
    double Seconds = 0;
    int Items = 0;
    int Saved = 0;
    double CpuPerSecond = 0;  // window runs only: the UI thread's processor time per second
    uint64_t Calls = 0;       // window runs only: blocking reports, and the time their threads waited
    double WaitedSeconds = 0;
};

TRunFigures Count(TTask& Task, double Seconds)
{
    TRunFigures f;
    f.Seconds = Seconds;
    for (int32_t i = 0; i < Task.GetCount(); ++i) {
        if (!Task.IsUrl(i))
            continue;
        ++f.Items;
        f.Saved += Task.GetStatus(i) == isSaved;
    }
    return f;
}

TRunFigures HeadlessRun(const std::string& Url, int Threads)
{
    TTempDir dir;
    TNewTaskSettings settings;
    auto task = MakeNewTask(Url, dir.Path(), TaskFileNameFor(Url), settings);
    TDriverReports reports;
    const auto begin = TClock::now();
    {
        TRunner runner;
        runner.StartRun(*task, reports, TRunKind::Download, Threads);
        while (!runner.WaitEnded(std::chrono::hours(1))) {
        }
    }
    return Count(*task, Since(begin));
}

TRunFigures WindowRun(const std::string& Url)
{
    TTempDir dir;
    TForm1 form;
    Form1 = &form;
    TSimpleSetDlg simpleSet;
    SimpleSetDlg = &simpleSet;
    TConfirmDlg confirm;
    ConfirmDlg = &confirm;
    new TAcceptOnShow(&simpleSet, {});
    new TAcceptOnShow(&confirm, [&] { confirm.EditFilename->setText(QString::fromUtf8((dir.Path() + "bench.crv").c_str())); });
    if (!qEnvironmentVariableIsSet("WINDOW_RUN_HIDDEN"))
        form.show();
    QApplication::processEvents();

    QEventLoop loop;
    QObject::connect(&form, &TForm1::RunReleased, &loop, &QEventLoop::quit);
    form.EditUrl->setCurrentText(QString::fromStdString(Url));
    const auto begin = TClock::now();
    const double cpu0 = ThreadCpu();
    form.ToolButtonNew->click();
    loop.exec();
    const double seconds = Since(begin);
    TRunFigures f = Count(*form.CurTask, seconds);
    f.CpuPerSecond = seconds > 0 ? (ThreadCpu() - cpu0) / seconds : 0;
    f.Calls = form.Calls().WaitedCalls();
    f.WaitedSeconds = std::chrono::duration<double>(form.Calls().WaitedTime()).count();
    form.close();
    SimpleSetDlg = nullptr;
    ConfirmDlg = nullptr;
    Form1 = nullptr;
    return f;
}

void DetailView(int Items)
{
    TTask task;
    TTaskItem item = ZeroItem();
    for (int i = 0; i < Items; ++i) {
        item.Url.Set("http://www.example.com/d" + std::to_string(i / 1000) + "/page" + std::to_string(i) + ".htm");
        item.Status = i % 7 == 0 ? isError : isSaved;
        item.Date = 45000.5 + i / 86400.0;
        task.AddUrl(item);
    }
    TForm1 form;
    form.show();
    QApplication::processEvents();

    auto begin = TClock::now();
    const std::string text = DetailText(task);
    const double build = Since(begin);

    form.CurTask = &task;
    begin = TClock::now();
    form.ShowDetailStatus();
    QApplication::processEvents(); // lay out and paint what was added
    const double show = Since(begin);
    std::printf("detailed view: %d items (%d lines, %zu bytes): text built in %.3f s; "
                "ShowDetailStatus (build + show + first paint) %.3f s\n",
                Items, task.GetCount(), text.size(), build, show);
    form.CurTask = nullptr;
    form.close();
}

// One worker thread making Calls blocking calls with an empty body while the
// UI thread serves them: the cost of one round trip.
void RoundTrip(int Calls)
{
    QObject context;
    TUiCalls calls(&context);
    QEventLoop loop;
    double seconds = 0;
    std::thread worker([&] {
        const auto begin = TClock::now();
        for (int i = 0; i < Calls; ++i)
            calls.Blocking([] {});
        seconds = Since(begin);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    std::printf("round trip of a blocking call: %.1f us (%d calls)\n", seconds * 1e6 / Calls, Calls);
}

const char* Arg(int& I, int Argc, char** Argv)
{
    if (I + 1 >= Argc) {
        std::fprintf(stderr, "missing value for %s\n", Argv[I]);
        std::exit(2);
    }
    return Argv[++I];
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int pages = 10000, items = 100000, rounds = 3, threads = 10;
    double pace = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pages")
            pages = std::atoi(Arg(i, argc, argv));
        else if (a == "--items")
            items = std::atoi(Arg(i, argc, argv));
        else if (a == "--rounds")
            rounds = std::max(1, std::atoi(Arg(i, argc, argv)));
        else if (a == "--pace")
            pace = std::atof(Arg(i, argc, argv));
        else if (a == "--threads")
            threads = std::atoi(Arg(i, argc, argv));
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The event loop the program uses (main/Corvane.cpp).
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    auto prompts = std::make_shared<TSilentPrompts>();
    SetPrompts(prompts);
    Settings().SysCookies = false;
    Settings().NumOfThread = threads;
    SetPaceScale(pace);

    RoundTrip(20000);
    TTestHttpServer server;
    ServeGeneratedSite(server, pages);
    const std::string url = server.Url("/");

    std::vector<double> headless, window, busy;
    for (int r = 0; r < rounds; ++r) {
        const TRunFigures h = HeadlessRun(url, threads);
        const TRunFigures w = WindowRun(url);
        std::printf("round %d: headless %.3f s (%d items, %d saved); window %.3f s (%d items, %d saved), "
                    "UI thread busy %.0f ms per second; %llu blocking reports, %.1f us waited per report\n",
                    r + 1, h.Seconds, h.Items, h.Saved, w.Seconds, w.Items, w.Saved, w.CpuPerSecond * 1000, static_cast<unsigned long long>(w.Calls),
                    w.Calls ? w.WaitedSeconds * 1e6 / static_cast<double>(w.Calls) : 0.0);
        std::fflush(stdout);
        headless.push_back(h.Seconds);
        window.push_back(w.Seconds);
        busy.push_back(w.CpuPerSecond);
    }
    const double h = Median(headless), w = Median(window);
    std::printf("median of %d rounds, %d pages, %d connections, pace %g: headless %.3f s, window %.3f s (%+.1f%%), "
                "UI thread busy %.0f ms per second\n",
                rounds, pages, threads, pace, h, w, h > 0 ? (w - h) * 100 / h : 0.0, Median(busy) * 1000);
    DetailView(items);
    SetPrompts(nullptr);
    return 0;
}
