#pragma once
// The main window: the tool bar and menu of every command, the start address,
// the status views, the log, the progress bar, the status bar and the three
// timers. It owns the tasks made or loaded while the program runs (the
// current one and those it replaced, kept until the program ends) and the
// owner of their runs; the threads' reports reach it through TWindowReports,
// the online upgrade's calls through TWindowUpgrade.
#include <QMainWindow>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/TaskRun.h"
#include "ui/UiCalls.h"
#include "ui/WindowReports.h"
#include "ui/WindowUpgrade.h"
#include "update/OnlineUpgrade.h"

class QAction;
class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QTimer;
class QToolBar;
class QToolButton;
class TTask;

struct TNewTaskSettings;

class TForm1 : public QMainWindow, public TReportTarget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Parent = nullptr);
    // Lets every thread go and waits for them as closing does.
    ~TForm1() override;

    // --- components ---
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButtonNew = nullptr;
    QToolButton* ToolButtonOpen = nullptr;
    QToolButton* ToolButtonSave = nullptr;
    QToolButton* ToolButtonRun = nullptr;
    QToolButton* ToolButtonPause = nullptr;
    QToolButton* ToolButtonStop = nullptr;
    QToolButton* ToolButtonRepair = nullptr;
    QToolButton* ToolButtonUpdate = nullptr;
    QFrame* Panel1 = nullptr;
    QTextEdit* RichEditStatistic = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* EditUrl = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QLabel* LabelParsePrompt = nullptr;
    QLabel* LabelPrompt = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QTimer* TimerSave = nullptr;
    QTimer* TimerProgress = nullptr;
    QTimer* TimerStatistic = nullptr;
    // The menu: N2 文件, N4 任务, N18 工具, N1 关于 (and their items).
    QMenu* N2 = nullptr;
    QAction* N15 = nullptr;
    QAction* N16 = nullptr;
    QAction* N3 = nullptr;
    QMenu* N4 = nullptr;
    QAction* N5 = nullptr;
    QAction* N6 = nullptr;
    QAction* N7 = nullptr;
    QAction* N9 = nullptr;
    QAction* N10 = nullptr;
    QAction* N11 = nullptr;
    QAction* N12 = nullptr;
    QAction* N17 = nullptr;
    QMenu* N18 = nullptr;
    QAction* N19 = nullptr;
    QAction* N22 = nullptr;
    QMenu* NLanguage = nullptr;
    QMenu* N24 = nullptr;
    QAction* Corvane1 = nullptr;
    QAction* N26 = nullptr;
    QAction* N14 = nullptr;
    QAction* N20 = nullptr;
    QAction* N1 = nullptr;

    // The current task; null until New task, Single page or Open makes one.
    TTask* CurTask = nullptr;
    TRunner& Runner() { return FRunner; }
    // The reports that this window's runs hand their outputs to.
    TRunReports& Reports() { return FReports; }
    // The queued calls that bring the reports onto the UI thread.
    const TUiCalls& Calls() const { return FCalls; }

    // --- what the timers and the close ask the system; tests replace them ---
    // Bytes this user can still write on the disk of a folder (-1 unknown).
    std::function<int64_t(const std::string&)> FreeBytes;
    // The summed speed of the live connections, bytes per second.
    std::function<double()> TotalSpeed;
    // The program's folder (ProgramFolder by default): Single page saves its
    // task there, New proposes its task file there.
    std::function<std::string()> ProgramDir;
    // The directory dialog of the confirmation (ConfirmFilterDlg by default).
    std::function<void(TTask&)> ConfirmDirsDialog;
    // How long closing waits for the threads of a run after stopping them.
    std::chrono::milliseconds CloseWait{5000};
    // Called when they have not ended by then: ends the process without
    // destroying what they use (the task has been saved already).
    std::function<void()> OnThreadsNotEnded;
    // What the online upgrade uses of the system (its connection, process
    // start, program folder); read when N22 is first clicked.
    TUpgradeServices UpgradeServices;
    // The online upgrade command, made at the first click of N22; null before
    // that and once the window has closed.
    TOnlineUpgrade* Upgrade() { return FUpgrade.get(); }
    // Ends the program as the online upgrade does once it has saved the task:
    // every thread let go, the window closed without saving again (Closed
    // then ends the event loop).
    void EndProgram();
    // Saves the current task before the program ends (closing, 退出, the
    // online upgrade). When the save fails, shows why and asks whether to end
    // without saving the task (the files downloaded are on the disk already).
    // True when the program may end: saved, no task, or the user said yes.
    bool SaveBeforeEnd();

    // The text of panel 1 of the status bar (what the threads reported included).
    QString StatusText();

    // The status bar's text, a log line, a log line added in red (UI thread).
    void ShowStatus(const std::string& Text);
    void AddLog(const std::string& Text);
    void AddErrorLog(const std::string& Text);
    // Puts what the threads reported since the last refresh on screen.
    void FlushReports();

    // --- TReportTarget (UI thread) ---
    // The threads' texts wait in the reports' backlog and go on screen
    // together a few times a second (and before anything else writes the
    // log), so that a run at full speed does not repaint the window once per
    // report.
    void ReportsWaiting() override;
    void RunFinished(const TRunSummary& Summary) override;
    void ConfirmDirsRequested() override;

public slots:
    // The commands.
    void ToolButtonNewClick();
    void N15Click();
    void ToolButtonOpenClick();
    void ToolButtonSaveClick();
    void ToolButtonRunClick();
    void ToolButtonPauseClick();
    void ToolButtonStopClick();
    void ToolButtonRepairClick();
    void ToolButtonUpdateClick();
    void Button4Click();
    void N14Click();
    void N20Click();
    void Button2Click();
    void N19Click();
    void N22Click();
    void N1Click();
    // The views.
    void ShowDetailStatus();
    void ShowRoughStatus();
    // The timers.
    void TimerSaveTimer();
    void TimerProgressTimer();
    void TimerStatisticTimer();
    // The directory confirmation's handler.
    void WMConfirmDirs();

signals:
    // A run's tables have been released after its last thread ended.
    void RunReleased();
    // The window has closed (its task saved, every thread let go).
    void Closed();

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildToolBar();
    void BuildMenu();
    void BuildBody();
    void BuildStatusBar();
    void SetCurTask(std::unique_ptr<TTask> Task);
    // Shows the message and gives true while the last run has a thread alive.
    bool RunStillActive();
    // Shows NoTaskMessage and gives false when no task is current.
    bool HaveTask(const char* NoTaskMessage);
    // New task and Single page once their settings are chosen: the task made
    // (a refusal shown), made current, and its first run started.
    void BeginNewTask(const std::string& StartUrl, const std::string& SaveDir, const std::string& FileName,
                      const TNewTaskSettings& Chosen, std::string (*StatusText)(const std::string&));
    bool StartThreads(TRunKind Kind);
    void SetPause(bool Paused);
    void SetRunButtons(bool Running);
    void RunEnded();
    void ShutDown();

    // The tasks of this session: the current one last. A task is never freed
    // while the program runs, so no run can outlive the task it works on.
    std::vector<std::unique_ptr<TTask>> FTasks;
    TUiCalls FCalls{this};
    TWindowReports FReports{FCalls, *this};
    TWindowUpgrade FUpgradeUi{FCalls, *this};
    std::unique_ptr<TOnlineUpgrade> FUpgrade;
    // Declared last: destroyed first, so no thread outlives what it reports to.
    TRunner FRunner;

    QLabel* FStatusPanel = nullptr;
    // The refresh that puts the reports' backlog on screen.
    QTimer* FRefresh = nullptr;
    void ScheduleRefresh();
    // Whether the latest run's parse thread is known to Stop (cleared by Stop).
    bool FParseThreadKnown = false;
    // The save timer's disk check is under way (its box is shown).
    bool FDiskCheckBusy = false;
    bool FShutDown = false;
};

extern TForm1* Form1;

// The free routines that reach the main window through Form1 (no effect without it).
void ShowStatus(const std::string& Text);
void ShowRoughStatus();
