#pragma once
// The main window with every dialog it shows, headless, with scripted message
// boxes and file dialogs, scripted answers to the dialogs, a local test server
// and a temporary folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptedPrompts.h"
#include "platform/Pacing.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "ui/ConfirmDlgUnit.h"
#include "ui/ConfirmFilterDlgUnit.h"
#include "ui/DelDirUnit.h"
#include "ui/DirInputDlgUnit.h"
#include "ui/PagesSetUnit.h"
#include "ui/SimpleSetUnit.h"
#include "ui/Unit1.h"
#include "ui/UpdateSetUnit.h"

// Answers a dialog each time it is shown, from a queue of answers (none left:
// Cancel), and counts how often it was shown.
class TDialogScript : public QObject {
public:
    struct TAnswer {
        bool Accept = true;
        std::function<void()> Before; // runs while the dialog is shown, before the answer
    };
    explicit TDialogScript(QDialog* Dialog) : QObject(Dialog), FDialog(Dialog) { Dialog->installEventFilter(this); }

    std::deque<TAnswer> Answers;
    int Shown = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Show) {
            ++Shown;
            TAnswer a;
            if (!Answers.empty()) {
                a = std::move(Answers.front());
                Answers.pop_front();
            } else {
                a.Accept = false;
            }
            QTimer::singleShot(0, FDialog, [d = FDialog, a] {
                if (a.Before)
                    a.Before();
                d->done(a.Accept ? QDialog::Accepted : QDialog::Rejected);
            });
        }
        return false;
    }

private:
    QDialog* FDialog;
};

// Message boxes that run a hook while shown (a timer tick inside a modal box).
class TBoxHookPrompts : public TScriptedPrompts {
public:
    void ShowMessage(const std::string& Text, const std::string& Caption) override
    {
        TScriptedPrompts::ShowMessage(Text, Caption);
        if (auto hook = std::move(WhileShown)) {
            WhileShown = nullptr;
            hook();
        }
    }
    std::function<void()> WhileShown;
};

// The log's lines as they are added, each with whether the log's text colour
// was red (255) at that moment.
class TLogColours : public QObject {
public:
    struct TLine {
        std::string Text;
        bool Red;
        bool operator==(const TLine&) const = default;
    };
    explicit TLogColours(QPlainTextEdit* Log) : QObject(Log), FLog(Log)
    {
        FSeen = Count();
        connect(Log, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
    }
    std::vector<TLine> Added;

private:
    QStringList Lines() const
    {
        const QString text = FLog->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    qsizetype Count() const { return Lines().size(); }
    void Changed()
    {
        const QStringList lines = Lines();
        const bool red = FLog->palette().color(QPalette::Text) == QColor(255, 0, 0);
        for (qsizetype i = FSeen; i < lines.size(); ++i) {
            const QByteArray b = lines[i].toUtf8();
            Added.push_back({std::string(b.constData(), static_cast<size_t>(b.size())), red});
        }
        FSeen = lines.size();
    }
    QPlainTextEdit* FLog;
    qsizetype FSeen = 0;
};

inline std::ostream& operator<<(std::ostream& Out, const TLogColours::TLine& L)
{
    return Out << L.Text << (L.Red ? " (red)" : "");
}

// The states of Run, Pause, Stop, Repair, Update, as "10011" (1: enabled).
inline std::string RunButtons(const TForm1& F)
{
    std::string s;
    for (const QToolButton* b : {F.ToolButtonRun, F.ToolButtonPause, F.ToolButtonStop, F.ToolButtonRepair,
                                 F.ToolButtonUpdate})
        s += b->isEnabled() ? '1' : '0';
    return s;
}

inline std::vector<std::string> LogLines(const TForm1& F)
{
    std::vector<std::string> out;
    const QStringList lines = F.Memo1->toPlainText().split('\n');
    for (const QString& l : lines) {
        const QByteArray b = l.toUtf8();
        out.emplace_back(b.constData(), static_cast<size_t>(b.size()));
    }
    if (out.size() == 1 && out[0].empty())
        out.clear();
    return out;
}

inline bool LogHas(const TForm1& F, const std::string& Fragment)
{
    return F.Memo1->toPlainText().contains(QString::fromUtf8(Fragment.c_str()));
}

inline std::string Utf8(const QString& S)
{
    const QByteArray b = S.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Serves the UI thread's events until E is set; false when Timeout passes first.
inline bool ServeUntil(TEvent& E, std::chrono::milliseconds Timeout = std::chrono::seconds(30))
{
    QEventLoop loop;
    std::atomic<bool> set{false};
    std::thread waiter([&] {
        set = E.WaitFor(Timeout);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    waiter.join();
    return set;
}

// A route that holds its answer until the gate opens (at most 60 s), so a run
// stays active while a test looks at it. Entered is set at the first request.
struct TGate {
    TEvent Open;
    TEvent Entered;
    TTestRoute Route(std::string Body)
    {
        TTestRoute r;
        r.Handler = [this, Body](const TTestRequest&) {
            Entered.Set();
            Open.WaitFor(std::chrono::seconds(60));
            TTestRoute answer;
            answer.Body = Body;
            return answer;
        };
        return r;
    }
};

class WindowFixture : public ::testing::Test {
protected:
    static constexpr const char* kThreadsNotEnded = "closing the window: its threads did not end in time";
    static constexpr int kThreadsNotEndedStatus = 3;

    void SetUp() override
    {
        ResetSettings();
        Settings().SysCookies = false;
        Settings().NumOfThread = 4;
        SetPaceScale(0.01);
        FPrompts = std::make_shared<TScriptedPrompts>();
        SetPrompts(FPrompts);
        MakeWindows();
    }
    void TearDown() override
    {
        FGate.Open.Set();
        DestroyWindows();
        SetPrompts(nullptr);
        SetPaceScale(1.0);
        ResetSettings();
    }

    void MakeWindows()
    {
        FForm = std::make_unique<TForm1>();
        // A close whose threads do not end in time would end the program with
        // status 0: here it fails the test and exits with another status.
        FForm->OnThreadsNotEnded = [] {
            ADD_FAILURE() << kThreadsNotEnded;
            std::fprintf(stderr, "%s\n", kThreadsNotEnded);
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(kThreadsNotEndedStatus);
        };
        Form1 = FForm.get();
        FSimpleSet = std::make_unique<TSimpleSetDlg>();
        SimpleSetDlg = FSimpleSet.get();
        FConfirmFilter = std::make_unique<TConfirmFilterDlg>();
        ConfirmFilterDlg = FConfirmFilter.get();
        FDirInput = std::make_unique<TDirInputDlg>();
        DirInputDlg = FDirInput.get();
        FConfirm = std::make_unique<TConfirmDlg>();
        ConfirmDlg = FConfirm.get();
        FUpdateSet = std::make_unique<TUpdateSetDlg>();
        UpdateSetDlg = FUpdateSet.get();
        FDelDir = std::make_unique<TDelDirForm>();
        DelDirForm = FDelDir.get();
        FPagesSet = std::make_unique<TPagesSetDlg>();
        PagesSetDlg = FPagesSet.get();
        SimpleScript = new TDialogScript(SimpleSetDlg);
        ConfirmScript = new TDialogScript(ConfirmDlg);
        UpdateScript = new TDialogScript(UpdateSetDlg);
        PagesScript = new TDialogScript(PagesSetDlg);
    }

    void DestroyWindows()
    {
        FForm.reset();
        Form1 = nullptr;
        FPagesSet.reset();
        FDelDir.reset();
        FUpdateSet.reset();
        FConfirm.reset();
        FDirInput.reset();
        FConfirmFilter.reset();
        FSimpleSet.reset();
        PagesSetDlg = nullptr;
        DelDirForm = nullptr;
        UpdateSetDlg = nullptr;
        ConfirmDlg = nullptr;
        DirInputDlg = nullptr;
        ConfirmFilterDlg = nullptr;
        SimpleSetDlg = nullptr;
    }

    // New task through the widgets: the address typed, both dialogs
    // confirmed, the task file placed in the temporary folder.
    void NewTaskThroughWidgets(const std::string& Url, const std::string& FileName = "site.crv")
    {
        FForm->EditUrl->setCurrentText(QString::fromUtf8(Url.c_str()));
        SimpleScript->Answers.push_back({true, {}});
        ConfirmScript->Answers.push_back({true, [this, FileName] {
                                              ConfirmDlg->EditFilename->setText(
                                                  QString::fromUtf8((FDir.Path() + FileName).c_str()));
                                          }});
        FForm->ToolButtonNew->click();
    }

    // Runs the event loop until the current run has been released (its last
    // thread ended); false when that does not happen within TimeoutMs.
    bool WaitRunReleased(QSignalSpy& Spy, int TimeoutMs = 60000)
    {
        if (Spy.count() > 0)
            return true;
        return Spy.wait(TimeoutMs);
    }

    std::unique_ptr<TForm1> FForm;
    std::unique_ptr<TSimpleSetDlg> FSimpleSet;
    std::unique_ptr<TConfirmFilterDlg> FConfirmFilter;
    std::unique_ptr<TDirInputDlg> FDirInput;
    std::unique_ptr<TConfirmDlg> FConfirm;
    std::unique_ptr<TUpdateSetDlg> FUpdateSet;
    std::unique_ptr<TDelDirForm> FDelDir;
    std::unique_ptr<TPagesSetDlg> FPagesSet;
    TDialogScript* SimpleScript = nullptr;
    TDialogScript* ConfirmScript = nullptr;
    TDialogScript* UpdateScript = nullptr;
    TDialogScript* PagesScript = nullptr;
    std::shared_ptr<TScriptedPrompts> FPrompts;
    TTempDir FDir;
    // Before the server: the server's threads may still be inside its routes.
    TGate FGate;
    TTestHttpServer FServer;
};

