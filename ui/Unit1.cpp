/*
 * Builds the main window and turns its commands, timers and the worker threads' reports into
 * actions on one current task and one runner. A command checks for a task and for an active run,
 * then goes through StartThreads, which hands the task to the runner; the end of the run comes
 * back as a call posted to the UI thread, which releases the runner. Reports collect in a backlog
 * that FlushReports puts on screen, from a short timer or just before a direct message, so the
 * order on screen stays that of the events. Closing saves the task first and then runs ShutDown,
 * whose steps must keep their order because threads may still be waiting for this window.
 */
#include "ui/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <exception>

#include "engine/StatusViews.h"
#include "engine/TaskFinished.h"
#include "platform/FileSys.h"
#include "platform/ProgramDir.h"
#include "task/ItemFiles.h"
#include "task/NewTask.h"
#include "task/Settings.h"
#include "task/Task.h"
#include "ui/AppState.h"
#include "ui/ConfirmDlgUnit.h"
#include "ui/ConfirmFilterDlgUnit.h"
#include "ui/DelDirUnit.h"
#include "ui/PagesSetUnit.h"
#include "ui/SimpleSetUnit.h"
#include "ui/UpdateSetUnit.h"
#include "ui/UserPrompts.h"

// Null while there is no main window; the free functions at the end then do nothing. The
// constructor does not set it, but the destructor clears it when it points to the window being
// destroyed.
TForm1* Form1 = nullptr;

namespace {

QString Q(const std::string& Text)
{
    // The length is passed along, so a text with a zero byte inside is converted whole instead of
    // being cut there.
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

std::string S(const QString& Text)
{
    // The bytes need a named variable: constData points into them and is read on the next line.
    const QByteArray bytes = Text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The red of a log line: the colour value 255 holds red in its lowest byte.
const QColor kErrorColour(255, 0, 0);

// Copies the settings a new task starts from. Since it is a copy, a caller can change one value
// for a single task, as N15Click does with Level, without touching the stored settings.
TNewTaskSettings TaskSettings()
{
    TNewTaskSettings s;
    s.Level = Settings().Level;
    s.PageLink = Settings().PageLink;
    s.Filetype = Settings().Filetype;
    s.PicAnyWhere = Settings().PicAnyWhere;
    return s;
}

} // namespace

// Fills the replaceable hooks first, then creates the widgets, then the timers that use them.
// Timer handlers run from the event loop, so none of them can meet a half-built window.
TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent)
{
    setObjectName("Form1");
    setWindowTitle(Q("Corvane(测试版)"));
    resize(700, 460);

    FreeBytes = [](const std::string& Folder) { return DiskFreeBytes(SaveRoot(Folder)); };
    TotalSpeed = [this] {
        // Current gives null when there is no run, and the speed shown is then 0.
        const TTaskRun* run = FRunner.Current();
        return run ? run->TotalSpeed() : 0.0;
    };
    ProgramDir = [] { return ProgramFolder(); };
    ConfirmDirsDialog = [](TTask& Task) {
        if (ConfirmFilterDlg)
            ConfirmFilterDlg->ConfirmDirs(Task);
    };
    // Ends the process at once, without destructors or exit handlers, so threads that are still
    // running cannot meet objects already destroyed. ShutDown calls this hook when its wait has
    // run out.
    OnThreadsNotEnded = [] { std::_Exit(0); };

    BuildToolBar();
    BuildMenu();
    BuildBody();
    BuildStatusBar();

    TimerSave = new QTimer(this);
    TimerSave->setObjectName("TimerSave");
    // 300000 ms is five minutes between automatic saves; the same tick also checks the log's
    // length and the free disk space.
    TimerSave->setInterval(300000);
    connect(TimerSave, &QTimer::timeout, this, &TForm1::TimerSaveTimer);
    TimerProgress = new QTimer(this);
    TimerProgress->setObjectName("TimerProgress");
    TimerProgress->setInterval(5000);
    connect(TimerProgress, &QTimer::timeout, this, &TForm1::TimerProgressTimer);
    TimerStatistic = new QTimer(this);
    TimerStatistic->setObjectName("TimerStatistic");
    TimerStatistic->setInterval(1000);
    connect(TimerStatistic, &QTimer::timeout, this, &TForm1::TimerStatisticTimer);
    TimerSave->start();
    TimerProgress->start();
    // The threads' reports are shown at most this often.
    FRefresh = new QTimer(this);
    FRefresh->setObjectName("ReportRefresh");
    FRefresh->setSingleShot(true);
    FRefresh->setInterval(250);
    connect(FRefresh, &QTimer::timeout, this, &TForm1::FlushReports);
    TimerStatistic->start();

    AppState().Runner = &FRunner;
    AppState().CurTask = nullptr;
}

TForm1::~TForm1()
{
    // Comes first, while the members that the threads use still exist. After a normal close it
    // returns at once.
    ShutDown();
    // The shared state is cleared if it still refers to this window's runner; an entry set by
    // another window is left alone.
    if (AppState().Runner == &FRunner) {
        AppState().Runner = nullptr;
        AppState().CurTask = nullptr;
    }
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildToolBar()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(32, 32));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    // Creates one tool button and connects it. Click takes no argument, so Qt drops the checked
    // flag that the clicked signal carries.
    auto button = [this](const char* Name, const char* Caption, const char* Hint, QStyle::StandardPixmap Icon,
                         void (TForm1::*Click)()) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(Name);
        b->setText(Q(Caption));
        b->setToolTip(Q(Hint));
        b->setIcon(style()->standardIcon(Icon));
        b->setIconSize(QSize(32, 32));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setFixedSize(58, 52);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, Click);
        ToolBar1->addWidget(b);
        return b;
    };
    ToolButtonNew = button("ToolButtonNew", "新 建", "新建", QStyle::SP_FileIcon, &TForm1::ToolButtonNewClick);
    ToolButtonOpen =
        button("ToolButtonOpen", "打 开", "打开", QStyle::SP_DialogOpenButton, &TForm1::ToolButtonOpenClick);
    ToolButtonSave =
        button("ToolButtonSave", "保 存", "保存", QStyle::SP_DialogSaveButton, &TForm1::ToolButtonSaveClick);
    ToolBar1->addSeparator();
    ToolButtonRun = button("ToolButtonRun", "运 行", "运行", QStyle::SP_MediaPlay, &TForm1::ToolButtonRunClick);
    ToolButtonPause =
        button("ToolButtonPause", "暂 停", "暂停", QStyle::SP_MediaPause, &TForm1::ToolButtonPauseClick);
    ToolButtonStop = button("ToolButtonStop", "停 止", "停止", QStyle::SP_MediaStop, &TForm1::ToolButtonStopClick);
    ToolButtonRepair =
        button("ToolButtonRepair", "修 补", "修补", QStyle::SP_BrowserReload, &TForm1::ToolButtonRepairClick);
    ToolButtonUpdate =
        button("ToolButtonUpdate", "更 新", "更新", QStyle::SP_ArrowDown, &TForm1::ToolButtonUpdateClick);
    // Run stays enabled although no task is loaded yet: a click on it then gets the message from
    // HaveTask. The other run commands wait until a task has been opened or started.
    ToolButtonPause->setEnabled(false);
    ToolButtonStop->setEnabled(false);
    ToolButtonRepair->setEnabled(false);
    ToolButtonUpdate->setEnabled(false);

    // The speed box sits at the right end of the tool bar.
    auto* spacer = new QWidget(ToolBar1);
    // The empty widget takes up the free width and so pushes the speed box to the right.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBar1->addWidget(spacer);
    Panel1 = new QFrame(ToolBar1);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    RichEditStatistic = new QTextEdit(Panel1);
    RichEditStatistic->setObjectName("RichEditStatistic");
    RichEditStatistic->setReadOnly(true);
    RichEditStatistic->setFixedSize(150, 50);
    RichEditStatistic->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEditStatistic->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelLayout->addWidget(RichEditStatistic);
    ToolBar1->addWidget(Panel1);
}

void TForm1::BuildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    auto item = [this](QMenu* Menu, const char* Name, const char* Caption) {
        QAction* a = Menu->addAction(Q(Caption));
        a->setObjectName(Name);
        return a;
    };
    auto separator = [](QMenu* Menu, const char* Name) { Menu->addSeparator()->setObjectName(Name); };
    // Adds a submenu when Parent is given, otherwise a title on Bar; Bar may therefore be null
    // only together with a non-null Parent.
    auto menu = [](QMenu* Parent, QMenuBar* Bar, const char* Name, const char* Caption) {
        QMenu* m = Parent ? Parent->addMenu(Q(Caption)) : Bar->addMenu(Q(Caption));
        m->setObjectName(Name);
        return m;
    };

    N2 = menu(nullptr, bar, "N2", "文件");
    N15 = item(N2, "N15", "下载并解析单个网页");
    N16 = item(N2, "N16", "下载网站");
    N3 = item(N2, "N3", "退出");

    N4 = menu(nullptr, bar, "N4", "任务");
    N5 = item(N4, "N5", "新建");
    N6 = item(N4, "N6", "载入");
    N7 = item(N4, "N7", "保存");
    separator(N4, "N8");
    N9 = item(N4, "N9", "运行");
    N10 = item(N4, "N10", "停止");
    N11 = item(N4, "N11", "暂停");
    N12 = item(N4, "N12", "修补");
    separator(N4, "N13");
    N17 = item(N4, "N17", "状态");

    N18 = menu(nullptr, bar, "N18", "工具");
    N19 = item(N18, "N19", "删除目录");
    separator(N18, "N21");
    N22 = item(N18, "N22", "在线升级");
    NLanguage = menu(N18, nullptr, "NLanguage", "语言");
    NLanguage->addAction(QString())->setObjectName("NLanguage1");
    NLanguage->addAction(QString())->setObjectName("NLanguage2");
    separator(N18, "N23");
    N24 = menu(N18, nullptr, "N24", "作者主页");
    Corvane1 = item(N24, "Corvane1", "Corvane主页");
    N26 = item(N24, "N26", "论坛");
    separator(N18, "N25");
    N14 = item(N18, "N14", "简单设置");
    N20 = item(N18, "N20", "其他设置");

    // The menu title itself is the About command.
    N1 = bar->addAction(Q("关于"));
    N1->setObjectName("N1");

    connect(N15, &QAction::triggered, this, &TForm1::N15Click);
    connect(N16, &QAction::triggered, this, &TForm1::ToolButtonNewClick);
    // Goes through close, so leaving by the menu saves the task and can be refused in closeEvent
    // just like the window's own close button.
    connect(N3, &QAction::triggered, this, &QWidget::close);
    connect(N5, &QAction::triggered, this, &TForm1::ToolButtonNewClick);
    connect(N6, &QAction::triggered, this, &TForm1::ToolButtonOpenClick);
    connect(N7, &QAction::triggered, this, &TForm1::ToolButtonSaveClick);
    connect(N9, &QAction::triggered, this, &TForm1::ToolButtonRunClick);
    connect(N10, &QAction::triggered, this, &TForm1::ToolButtonStopClick);
    connect(N11, &QAction::triggered, this, &TForm1::ToolButtonPauseClick);
    connect(N12, &QAction::triggered, this, &TForm1::ToolButtonRepairClick);
    connect(N17, &QAction::triggered, this, &TForm1::ShowRoughStatus);
    connect(N19, &QAction::triggered, this, &TForm1::N19Click);
    connect(N22, &QAction::triggered, this, &TForm1::N22Click);
    connect(N14, &QAction::triggered, this, &TForm1::N14Click);
    connect(N20, &QAction::triggered, this, &TForm1::N20Click);
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
}

void TForm1::BuildBody()
{
    auto* body = new QWidget(this);
    body->setObjectName("Body");
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);

    auto* urlRow = new QHBoxLayout;
    Label1 = new QLabel(Q("首页地址："), body);
    Label1->setObjectName("Label1");
    EditUrl = new QComboBox(body);
    EditUrl->setObjectName("EditUrl");
    EditUrl->setEditable(true);
    // An address typed and confirmed with Enter is not added to the list.
    EditUrl->setInsertPolicy(QComboBox::NoInsert);
    EditUrl->addItems({"http://www.example.com/", "http://www.example.org/index.html",
                       "http://127.0.0.1:8000/index.html"});
    EditUrl->setCurrentText("http://www.example.com/");
    EditUrl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    urlRow->addWidget(Label1);
    urlRow->addWidget(EditUrl, 1);
    layout->addLayout(urlRow);

    auto* buttonRow = new QHBoxLayout;
    auto push = [body, buttonRow](const char* Name, const char* Caption) {
        auto* b = new QPushButton(Q(Caption), body);
        b->setObjectName(Name);
        buttonRow->addWidget(b);
        return b;
    };
    Button1 = push("Button1", "大致状态");
    Button3 = push("Button3", "详细状态");
    Button2 = push("Button2", "更新设置");
    Button4 = push("Button4", "test");
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    connect(Button1, &QPushButton::clicked, this, &TForm1::ShowRoughStatus);
    connect(Button3, &QPushButton::clicked, this, &TForm1::ShowDetailStatus);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);

    LabelParsePrompt = new QLabel(Q("解析情况"), body);
    LabelParsePrompt->setObjectName("LabelParsePrompt");
    LabelPrompt = new QLabel(Q("下载情况"), body);
    LabelPrompt->setObjectName("LabelPrompt");
    // Fixed heights: a new prompt text does not re-lay the window out.
    for (QLabel* l : {LabelParsePrompt, LabelPrompt}) {
        // The ignored width hint keeps a long address in a prompt from widening the window.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        l->setFixedHeight(l->sizeHint().height());
        layout->addWidget(l);
    }

    Memo1 = new QPlainTextEdit(body);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setMinimumHeight(170);
    layout->addWidget(Memo1, 1);

    setCentralWidget(body);
}

void TForm1::BuildStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    setStatusBar(StatusBar1);
    // Panel 0 is 150 pixels wide and covered by the progress bar; panel 1 the rest.
    auto* panel0 = new QWidget(StatusBar1);
    panel0->setObjectName("StatusPanel0");
    panel0->setFixedSize(150, 18);
    StatusBar1->addWidget(panel0);
    FStatusPanel = new QLabel(StatusBar1);
    FStatusPanel->setObjectName("StatusPanel1");
    FStatusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar1->addWidget(FStatusPanel, 1);

    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // The bar is not added to the status bar's layout. It is a child placed by hand over panel 0
    // and raised above it, so its position must be changed together with that panel's size.
    ProgressBar1->setGeometry(1, 2, 150, 16);
    ProgressBar1->raise();
}

QString TForm1::StatusText()
{
    // Shows waiting reports first, so the caller gets the newest status and not the one from the
    // last refresh.
    FlushReports();
    return FStatusPanel->text();
}

// ---- what the reports show ----

namespace {

// The log has one text colour: red while the line is added, then back.
void AppendRed(QPlainTextEdit* Log, const QString& Text)
{
    QPalette palette = Log->palette();
    // The previous colour is read from the log itself, so a desktop theme's own text colour comes
    // back after the red line.
    const QColor remembered = palette.color(QPalette::Text);
    palette.setColor(QPalette::Text, kErrorColour);
    Log->setPalette(palette);
    Log->appendPlainText(Text);
    palette.setColor(QPalette::Text, remembered);
    Log->setPalette(palette);
}

} // namespace

void TForm1::ShowStatus(const std::string& Text)
{
    // Without this, an older status still in the backlog would overwrite the new text at the next
    // refresh.
    FlushReports();
    FStatusPanel->setText(Q(Text));
}

void TForm1::AddLog(const std::string& Text)
{
    // Puts the lines that the threads have already reported ahead of this one, which keeps the log
    // in order.
    FlushReports();
    Memo1->appendPlainText(Q(Text));
}

void TForm1::AddErrorLog(const std::string& Text)
{
    FlushReports();
    AppendRed(Memo1, Q(Text));
}

void TForm1::ScheduleRefresh()
{
    // A running timer is not restarted: otherwise a steady stream of reports would keep pushing
    // the refresh back and nothing would appear. Reports that arrive within the 250 ms share one
    // refresh.
    if (!FRefresh->isActive())
        FRefresh->start();
}

void TForm1::ReportsWaiting()
{
    ScheduleRefresh();
}

void TForm1::FlushReports()
{
    // The whole backlog is taken now, so a refresh still pending would find nothing to do.
    FRefresh->stop();
    using TKind = TReportBacklog::TKind;
    // Only the last text of each kind reaches its label: two status entries cost one update. An
    // optional keeps "nothing reported" apart from an empty text, which does clear the label.
    std::optional<QString> status, done, parse;
    // Runs of ordinary lines go in at once; a red line alone, between them.
    QStringList lines;
    // Works through the entries in order. For example, log lines a and b, an error c and a log
    // line d give one append of a and b, then c in red, then d.
    for (TReportBacklog::TEntry& e : FReports.TakeBacklog()) {
        switch (e.Kind) {
        case TKind::Status: status = Q(e.Text); break;
        case TKind::DonePrompt: done = Q(e.Text); break;
        case TKind::ParsePrompt: parse = Q(e.Text); break;
        case TKind::Log: lines << Q(e.Text); break;
        case TKind::ErrorLog:
            // The ordinary lines gathered so far are older than the error and must go in before
            // it.
            if (!lines.isEmpty())
                Memo1->appendPlainText(lines.join('\n'));
            lines.clear();
            AppendRed(Memo1, Q(e.Text));
            break;
        }
    }
    // Adds the lines that came after the last error, or all lines when there was none.
    if (!lines.isEmpty())
        Memo1->appendPlainText(lines.join('\n'));
    if (status)
        FStatusPanel->setText(*status);
    if (done)
        LabelPrompt->setText(*done);
    if (parse)
        LabelParsePrompt->setText(*parse);
}

void TForm1::RunFinished(const TRunSummary& Summary)
{
    FlushReports();
    // Set from the run's own summary, because the progress timer may last have run up to five
    // seconds earlier.
    ProgressBar1->setValue(Summary.Percent);
    // The label showed the counts of the last recount: now those of the box.
    if (const std::optional<TDonePrompt> last = FReports.LastDonePrompt())
        LabelPrompt->setText(Q(DonePromptText(FinalDonePrompt(*last, Summary))));
    // A save error takes the place of the summary in the box, while the log gets the summary line
    // in either case. The lines below run after the user has closed the box.
    Prompts().ShowMessage(Summary.SaveError.empty() ? SummaryBoxText(Summary) : Summary.SaveError);
    AddLog(SummaryLogLine(Summary));
    SetRunButtons(false);
}

void TForm1::ConfirmDirsRequested()
{
    // Lets the user see in the log what was reported before the dialog covers the window.
    FlushReports();
    WMConfirmDirs();
}

void TForm1::WMConfirmDirs()
{
    // A failure is kept as text and not shown in the handlers, so that control reaches ConfirmDirs
    // below whatever the dialog throws.
    std::string failure;
    try {
        if (CurTask)
            ConfirmDirsDialog(*CurTask);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "目录确认失败";
    }
    // Last in every case: the parse thread waits for it.
    FRunner.ConfirmDirs();
    // Shown after the parse thread has been released, so that the thread does not also wait for
    // the user to close this box.
    if (!failure.empty())
        Prompts().ShowMessage(failure);
}

// ---- the commands ----

void TForm1::SetCurTask(std::unique_ptr<TTask> Task)
{
    // The pointer is taken before the move empties Task. FTasks owns the object from then on, and
    // earlier tasks stay in it, so a pointer to the previous task remains valid after the switch.
    CurTask = Task.get();
    FTasks.push_back(std::move(Task));
    AppState().CurTask = CurTask;
}

// Tells the user when there is no task, so a caller just returns on false.
bool TForm1::HaveTask(const char* NoTaskMessage)
{
    if (CurTask)
        return true;
    Prompts().ShowMessage(NoTaskMessage);
    return false;
}

// More than a query: a true result has already shown its message. Use FRunner.Active where no box
// is wanted.
bool TForm1::RunStillActive()
{
    if (!FRunner.Active())
        return false;
    Prompts().ShowMessage(kMsgRunStillActive);
    return true;
}

// Switches the two groups in opposite directions. Commands that need another mix, such as Pause
// with Run left enabled to continue, adjust single buttons afterwards.
void TForm1::SetRunButtons(bool Running)
{
    ToolButtonRun->setEnabled(!Running);
    ToolButtonRepair->setEnabled(!Running);
    ToolButtonUpdate->setEnabled(!Running);
    ToolButtonPause->setEnabled(Running);
    ToolButtonStop->setEnabled(Running);
}

// Needs a current task, which it uses without a check. True means that the run has started; on
// false the user has already been told why, so callers just return.
bool TForm1::StartThreads(TRunKind Kind)
{
    // The end notice comes on a worker thread; the release is the UI thread's.
    // The rough view comes once the run has readied the task (Repair's walk),
    // before its threads start.
    if (DelDirForm && !FRunner.Active())
        DelDirForm->RunStarting(CurTask->FSaveDir);
    bool started = false;
    try {
        // The first callback comes from a worker and only posts RunEnded, so that the worker does
        // not wait for the UI thread. Once ShutDown has closed the calls, the post has no effect
        // and ShutDown releases the runner itself.
        started = FRunner.StartRun(
            *CurTask, FReports, Kind, Settings().NumOfThread, [this] { FCalls.Post([this] { RunEnded(); }); },
            [this] { ShowRoughStatus(); });
    } catch (const std::exception& e) {
        // The runner has undone the partial start: no thread of it is left.
        SetRunButtons(false);
        Prompts().ShowMessage(RunStartFailedMessage(e.what()));
        return false;
    }
    if (!started) {
        Prompts().ShowMessage(kMsgRunStillActive);
        return false;
    }
    // ToolButtonStopClick switches the buttons back only while this flag is set. A test run does
    // not set it.
    if (Kind != TRunKind::Test)
        FParseThreadKnown = true;
    return true;
}

void TForm1::RunEnded()
{
    // The thread's last reports go on screen before listeners of RunReleased learn that the run is
    // gone.
    FlushReports();
    FRunner.Release();
    emit RunReleased();
}

void TForm1::ToolButtonNewClick()
{
    if (RunStillActive())
        return;
    const std::string typed = S(EditUrl->currentText());
    ConfirmDlg->EditUrl->setText(Q(typed));
    const std::string fileName = TaskFileNameFor(typed);
    ConfirmDlg->SaveDialogFileName = fileName;
    ConfirmDlg->EditFilename->setText(Q(ProgramDir() + fileName));
    // This dialog stores its values on OK, and TaskSettings reads them further down. They
    // therefore stay stored even if the user then cancels the second dialog.
    if (SimpleSetDlg->exec() != QDialog::Accepted)
        return;
    if (ConfirmDlg->exec() != QDialog::Accepted)
        return;
    const std::string path = ConfirmDlg->TaskFilePath();
    // The file name is whatever follows the folder text, so SaveDir + FileName gives the chosen
    // path again. This relies on ExtractFileDir returning a leading part of the path.
    const std::string saveDir = ExtractFileDir(path);
    // The address is read back from the dialog, where the user may have changed it.
    BeginNewTask(S(ConfirmDlg->EditUrl->text()), saveDir, path.substr(saveDir.size()), TaskSettings(), StartSiteStatus);
}

// Builds and checks the new task completely before making it current, so a bad address or path
// leaves the present task in place. StatusText supplies the wording for a site or for a single
// page.
void TForm1::BeginNewTask(const std::string& StartUrl, const std::string& SaveDir, const std::string& FileName,
                          const TNewTaskSettings& Chosen, std::string (*StatusText)(const std::string&))
{
    std::unique_ptr<TTask> task;
    try {
        task = MakeNewTask(StartUrl, SaveDir, FileName, Chosen);
        // A task whose file cannot be written could never be saved, nor the
        // window closed with it: refused before anything starts.
        CheckTaskFilePath(SaveDir + FileName);
    } catch (const std::exception& e) {
        Prompts().ShowMessage(e.what());
        return;
    }
    // The dialogs ran their own event loops: a run may have started meanwhile.
    if (RunStillActive())
        return;
    ShowStatus(StatusText(task->GetUrl(0)));
    SetCurTask(std::move(task));
    // If the start fails, the new task stays current, and the Run button can try it again.
    if (!StartThreads(TRunKind::Download))
        return;
    ShowDetailStatus();
    ToolButtonPause->setEnabled(true);
    ToolButtonStop->setEnabled(true);
    ToolButtonRepair->setEnabled(true);
}

void TForm1::N15Click()
{
    if (RunStillActive())
        return;
    const std::string typed = S(EditUrl->currentText());
    // Works on a copy with Level 0 for the single page and asks nothing: the task file goes into
    // the program's folder under a name made from the address.
    TNewTaskSettings settings = TaskSettings();
    settings.Level = 0;
    BeginNewTask(typed, ProgramDir(), TaskFileNameFor(typed), settings, StartPageStatus);
}

void TForm1::ToolButtonOpenClick()
{
    if (RunStillActive())
        return;
    const std::string ext = Settings().TaskFileExt.Get();
    // With an extension of .abc the filter reads 任务(*.abc)|*.abc and the pattern *.abc.
    const std::optional<std::string> chosen = Prompts().OpenFile("任务(*" + ext + ")|*" + ext, "*" + ext, ".\\");
    if (!chosen)
        return;
    // The file is read into a task of its own: a file that fails to load
    // leaves the current task (or none) as it was.
    auto task = std::make_unique<TTask>();
    try {
        task->LoadFromFile(*chosen);
    } catch (const std::exception& e) {
        Prompts().ShowMessage(e.what());
        return;
    }
    // A task without addresses is refused here because the code below, and later the Run command,
    // read address 0.
    if (task->GetCount() == 0) {
        Prompts().ShowMessage("任务文件" + *chosen + "中没有任何网址");
        return;
    }
    // Folder and name come from where the file was opened and are set after loading, so a task
    // file that has been moved saves back to its new place.
    task->FSaveDir = ExtractFileDir(*chosen);
    task->FFileName = chosen->substr(task->FSaveDir.size());
    SetCurTask(std::move(task));
    ShowRoughStatus();
    EditUrl->setCurrentText(Q(CurTask->GetUrl(0)));
    ToolButtonRun->setEnabled(true);
    ToolButtonRepair->setEnabled(true);
    ToolButtonUpdate->setEnabled(true);
}

void TForm1::ToolButtonSaveClick()
{
    if (!HaveTask(kMsgNoTaskSave))
        return;
    try {
        CurTask->Save();
    } catch (const std::exception& e) {
        Prompts().ShowMessage(e.what());
        return;
    }
    ShowRoughStatus();
}

void TForm1::ToolButtonRunClick()
{
    if (!HaveTask(kMsgNoTaskRun))
        return;
    // Run on a paused task continues it, whether or not its run is alive.
    if (CurTask->FPaused) {
        // Pausing had enabled Run for this purpose; the buttons now return to their running state.
        SetRunButtons(true);
        SetPause(false);
        return;
    }
    if (RunStillActive())
        return;
    // Switched before the start: if the start throws, StartThreads switches the buttons back.
    // Repair and Update switch theirs after a successful start instead.
    SetRunButtons(true);
    AddLog("开始下载网站");
    ShowStatus(StartSiteStatus(CurTask->GetUrl(0)));
    StartThreads(TRunKind::Download);
}

void TForm1::ToolButtonPauseClick()
{
    if (!HaveTask(kMsgNoTaskLoaded))
        return;
    SetPause(true);
    // Run is also the command that continues a paused task.
    ToolButtonRun->setEnabled(true);
    ShowRoughStatus();
}

void TForm1::SetPause(bool Paused)
{
    // The runner returns the position of its threads, and each gets a line in the log.
    for (const TThreadPosition& t : FRunner.SetPause(*CurTask, Paused))
        AddLog(PauseLine(t.Slot, t.Position, *CurTask));
}

void TForm1::ToolButtonStopClick()
{
    // The buttons change at once, without waiting for the threads. If the user clicks Run while
    // they are still ending, RunStillActive refuses the new start.
    if (FParseThreadKnown) {
        FParseThreadKnown = false;
        ToolButtonRun->setEnabled(true);
        ToolButtonRepair->setEnabled(true);
        ToolButtonUpdate->setEnabled(true);
        ToolButtonStop->setEnabled(false);
        ToolButtonPause->setEnabled(false);
    }
    ShowRoughStatus();
    FRunner.Stop();
}

void TForm1::ToolButtonRepairClick()
{
    if (!HaveTask(kMsgNoTaskLoaded) || RunStillActive())
        return;
    ShowRoughStatus();
    // The run turns failed downloads and failed parses back, then the view
    // shows the counts after that, then its threads start.
    if (!StartThreads(TRunKind::Repair))
        return;
    SetRunButtons(true);
}

void TForm1::ToolButtonUpdateClick()
{
    if (!HaveTask(kMsgNoTaskLoaded) || RunStillActive())
        return;
    ShowRoughStatus();
    // A run could start while this dialog is open; StartThreads then reports it and returns false.
    if (UpdateSetDlg->exec() != QDialog::Accepted)
        return;
    if (!StartThreads(TRunKind::Update))
        return;
    SetRunButtons(true);
}

void TForm1::Button4Click()
{
    if (!HaveTask(kMsgNoTaskRun) || RunStillActive())
        return;
    SetRunButtons(true);
    AddLog("开始下载网站");
    ShowStatus(StartSiteStatus(CurTask->GetUrl(0)));
    StartThreads(TRunKind::Test);
}

void TForm1::N14Click()
{
    SimpleSetDlg->exec();
}

void TForm1::N20Click()
{
    PagesSetDlg->exec();
}

void TForm1::Button2Click()
{
    UpdateSetDlg->exec();
}

void TForm1::N19Click()
{
    DelDirForm->show();
    // Brings the window to the front when it was already open behind others.
    DelDirForm->raise();
}

void TForm1::N22Click()
{
    // ShutDown has already cancelled and destroyed the upgrade. One created afterwards would have
    // nothing left to cancel it.
    if (FShutDown)
        return;
    if (!FUpgrade)
        FUpgrade = std::make_unique<TOnlineUpgrade>(FUpgradeUi, UpgradeServices);
    // The command's own first step disables the item too; at once here, so
    // that no second click comes in between.
    if (FUpgrade->Start())
        N22->setEnabled(false);
}

void TForm1::N1Click()
{
    Prompts().ShowMessage("Corvane\n作者：林远舟", "关于");
}

// ---- the views ----

void TForm1::ShowDetailStatus()
{
    if (!CurTask)
        return;
    FlushReports();
    // One text, set in one call: a task of many items shows without a long freeze.
    Memo1->appendPlainText(Q(DetailText(*CurTask)));
}

void TForm1::ShowRoughStatus()
{
    // Lines about live threads come first, and only during a run; the task's totals follow with or
    // without one. StartRun also calls this through its callback, before the new threads start.
    if (const TTaskRun* run = FRunner.Current(); run && CurTask)
        for (const TThreadPosition& t : run->LiveThreads())
            AddLog(RoughThreadLine(t.Slot, t.Position, *CurTask));
    if (!CurTask)
        return;
    const TRoughSummary summary = RoughSummary(*CurTask);
    ProgressBar1->setValue(summary.Percent);
    for (const std::string& line : summary.Lines)
        AddLog(line);
}

// ---- the timers ----

void TForm1::TimerSaveTimer()
{
    if (!CurTask)
        return;
    // A failed save (a full disk, say) is shown, but the trim and the
    // free-space check still run: the run must not go on filling the disk.
    std::string saveError;
    try {
        CurTask->Save();
    } catch (const std::exception& e) {
        saveError = e.what();
    }
    bool full = false;
    // An enabled Stop button serves as the sign that a run is under way. Without one, the log is
    // not trimmed and the disk is not checked.
    if (ToolButtonStop->isEnabled()) {
        FlushReports();
        if (LogNeedsTrim(Memo1->document()->blockCount()))
            Memo1->clear();
        // A tick that comes while this check's box is shown checks nothing:
        // the run has been stopped already and one box is enough.
        if (!FDiskCheckBusy)
            full = DiskTooFull(FreeBytes(CurTask->FSaveDir));
    }
    // While a box from an earlier tick is open, a new save error is not shown either, so boxes do
    // not pile up.
    if (FDiskCheckBusy || (!full && saveError.empty()))
        return;
    FDiskCheckBusy = true;
    // Stops before the box opens: the box may stay unanswered for hours while the threads go on
    // writing.
    if (full)
        ToolButtonStopClick();
    // Both problems share one box, the save error first. A save error E and a disk message D
    // appear as E, a line break, then D.
    std::string message = saveError;
    if (full)
        message += (message.empty() ? "" : "\n") + DiskFullMessage();
    Prompts().ShowMessage(message);
    FDiskCheckBusy = false;
}

void TForm1::TimerProgressTimer()
{
    if (!CurTask)
        return;
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(CurTask->UpdateStatistics());
}

void TForm1::TimerStatisticTimer()
{
    // Replaces the whole text each second; without a run the default hook gives a speed of 0.
    RichEditStatistic->setPlainText(Q(SpeedLine(TotalSpeed())));
}

// ---- closing ----

void TForm1::closeEvent(QCloseEvent* Event)
{
    // The save comes before ShutDown, so if the user refuses to close, the window and its run
    // carry on untouched. After EndProgram the flag is already set and nothing is saved again.
    if (!FShutDown && !SaveBeforeEnd()) {
        Event->ignore();
        return;
    }
    ShutDown();
    Event->accept();
    emit Closed();
}

bool TForm1::SaveBeforeEnd()
{
    // True means that closing may go on, and without a task there is nothing to lose.
    if (!CurTask)
        return true;
    try {
        CurTask->Save();
        return true;
    } catch (const std::exception& e) {
        // A save that cannot succeed (a full disk, a folder gone read-only)
        // must not keep the program from ending: the user decides.
        return Prompts().AskYesNo(EndWithoutSaveQuestion(e.what()));
    }
}

void TForm1::ShutDown()
{
    // The close, EndProgram and the destructor all come here; the first call does the work. The
    // flag is set before any step, so a nested call returns at once.
    if (FShutDown)
        return;
    FShutDown = true;
    // No automatic save and no disk message may come in while the threads are being ended.
    TimerSave->stop();
    TimerProgress->stop();
    TimerStatistic->stop();
    // The delete tool's walk would go on deleting after the program's loop has ended.
    if (DelDirForm)
        DelDirForm->EndDeletion();
    // The upgrade is cancelled before its calls are let go, so that a call let
    // go takes it no step further (no script started, nothing saved).
    if (FUpgrade)
        FUpgrade->Cancel();
    // Waiting workers go first, so that none is inside a report while the
    // threads are waited for; then every thread is told to end at once.
    FCalls.Close();
    FReports.Close();
    FUpgradeUi.Release();
    // Its worker has nothing left to wait for: this ends at once.
    FUpgrade.reset();
    FRunner.Abort();
    // Waits for a limited time. The default hook then ends the process; if a replacement returns,
    // the loop keeps waiting, because the threads still use members of this window.
    if (!FRunner.WaitEnded(CloseWait)) {
        OnThreadsNotEnded();
        while (!FRunner.WaitEnded(std::chrono::seconds(1))) {
        }
    }
    // Done here because the RunEnded call that normally releases the runner was dropped when the
    // calls were closed.
    FRunner.Release();
}

void TForm1::EndProgram()
{
    // Without the close's save: the task has just been saved, and nothing may
    // change it while the replacement script waits for the program to end.
    ShutDown();
    // closeEvent finds FShutDown set, so it skips the save and its question and simply accepts.
    close();
}

void ShowStatus(const std::string& Text)
{
    // Lets code without access to the window report a status; without a window the text is
    // dropped.
    if (Form1)
        Form1->ShowStatus(Text);
}

void ShowRoughStatus()
{
    if (Form1)
        Form1->ShowRoughStatus();
}
