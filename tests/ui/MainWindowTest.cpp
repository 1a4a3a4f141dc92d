#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

#include "WindowFixture.h"
#include "engine/StatusViews.h"
#include "platform/FileSys.h"
#include "task/NewTask.h"
#include "ui/AppState.h"

namespace {

std::string Text(const QString& S)
{
    return Utf8(S);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class MainWindow : public WindowFixture {};

} // namespace

// The state checked here is the one before any task exists, so the enabled flags below are the
// starting point for the button checks in the later tests.
TEST_F(MainWindow, ComponentsCaptionsAndSizes)
{
    TForm1& f = *FForm;
    EXPECT_EQ(Text(f.windowTitle()), "Corvane(测试版)");
    EXPECT_EQ(f.size(), QSize(700, 460));

    // B is the window's own pointer and Name the Qt object name; the loop requires both to lead to
    // the same button, so renaming the object or wiring the pointer to another button fails here.
    struct Button {
        QToolButton* B;
        const char* Name;
        const char* Caption;
        const char* Hint;
        bool Enabled;
    };
    const std::vector<Button> buttons = {
        {f.ToolButtonNew, "ToolButtonNew", "新 建", "新建", true},
        {f.ToolButtonOpen, "ToolButtonOpen", "打 开", "打开", true},
        {f.ToolButtonSave, "ToolButtonSave", "保 存", "保存", true},
        {f.ToolButtonRun, "ToolButtonRun", "运 行", "运行", true},
        {f.ToolButtonPause, "ToolButtonPause", "暂 停", "暂停", false},
        {f.ToolButtonStop, "ToolButtonStop", "停 止", "停止", false},
        {f.ToolButtonRepair, "ToolButtonRepair", "修 补", "修补", false},
        {f.ToolButtonUpdate, "ToolButtonUpdate", "更 新", "更新", false},
    };
    for (const Button& b : buttons) {
        EXPECT_EQ(f.findChild<QToolButton*>(b.Name), b.B) << b.Name;
        EXPECT_EQ(Text(b.B->text()), b.Caption);
        EXPECT_EQ(Text(b.B->toolTip()), b.Hint);
        EXPECT_EQ(b.B->size(), QSize(58, 52)) << b.Name;
        EXPECT_EQ(b.B->iconSize(), QSize(32, 32));
        EXPECT_FALSE(b.B->icon().isNull()) << b.Name;
        EXPECT_EQ(b.B->isEnabled(), b.Enabled) << b.Name;
        EXPECT_EQ(b.B->parentWidget(), f.ToolBar1);
    }
    EXPECT_EQ(f.RichEditStatistic->parentWidget(), f.Panel1);
    EXPECT_EQ(f.RichEditStatistic->size(), QSize(150, 50));

    struct Labelled {
        const char* Name;
        const char* Caption;
    };
    for (const Labelled& l : std::vector<Labelled>{{"Label1", "首页地址："},
                                                   {"LabelParsePrompt", "解析情况"},
                                                   {"LabelPrompt", "下载情况"}})
        EXPECT_EQ(Text(f.findChild<QLabel*>(l.Name)->text()), l.Caption) << l.Name;
    for (const Labelled& l : std::vector<Labelled>{
             {"Button1", "大致状态"}, {"Button3", "详细状态"}, {"Button2", "更新设置"}, {"Button4", "test"}})
        EXPECT_EQ(Text(f.findChild<QPushButton*>(l.Name)->text()), l.Caption) << l.Name;

    EXPECT_TRUE(f.EditUrl->isEditable());
    EXPECT_GE(f.EditUrl->count(), 2);
    EXPECT_EQ(Text(f.EditUrl->currentText()).rfind("http://", 0), 0u);
    EXPECT_GE(f.Memo1->height(), 170);
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());

    // The progress bar lies inside the status bar over its first panel.
    EXPECT_EQ(f.ProgressBar1->parentWidget(), f.StatusBar1);
    EXPECT_EQ(f.ProgressBar1->geometry(), QRect(1, 2, 150, 16));
    EXPECT_EQ(f.ProgressBar1->minimum(), 0);
    EXPECT_EQ(f.ProgressBar1->maximum(), 100);
    EXPECT_EQ(f.ProgressBar1->value(), 0);

    // Intervals are in milliseconds: 300000 is five minutes between saves, 5000 is five seconds
    // and 1000 one second. The timers are already active with no task loaded, so their slots have
    // to cope with a null CurTask; the timer tests below call them in that state too.
    struct Timer {
        const char* Name;
        int Interval;
    };
    for (const Timer& t : std::vector<Timer>{{"TimerSave", 300000}, {"TimerProgress", 5000}, {"TimerStatistic", 1000}}) {
        auto* timer = f.findChild<QTimer*>(t.Name);
        ASSERT_NE(timer, nullptr) << t.Name;
        EXPECT_EQ(timer->interval(), t.Interval);
        EXPECT_TRUE(timer->isActive());
    }
    // The application state must point at the runner inside this window, since other windows reach
    // the active run through it.
    EXPECT_EQ(AppState().Runner, &f.Runner());
    EXPECT_EQ(AppState().CurTask, nullptr);
}

TEST_F(MainWindow, MenuItemsAndTheirNames)
{
    TForm1& f = *FForm;
    // Turns each entry into "caption=object name" and a separator into "-", so that one comparison
    // covers order, captions, names and separators. An entry without an object name ends in "=",
    // as "语言=" does.
    auto titles = [](QMenu* M) {
        std::vector<std::string> out;
        for (QAction* a : M->actions())
            out.push_back(a->isSeparator() ? "-" : Utf8(a->text()) + "=" + Utf8(a->objectName()));
        return out;
    };
    EXPECT_EQ(Text(f.N2->title()), "文件");
    EXPECT_EQ(titles(f.N2), (std::vector<std::string>{"下载并解析单个网页=N15", "下载网站=N16", "退出=N3"}));
    EXPECT_EQ(Text(f.N4->title()), "任务");
    EXPECT_EQ(titles(f.N4), (std::vector<std::string>{"新建=N5", "载入=N6", "保存=N7", "-", "运行=N9", "停止=N10",
                                                       "暂停=N11", "修补=N12", "-", "状态=N17"}));
    EXPECT_EQ(Text(f.N18->title()), "工具");
    EXPECT_EQ(titles(f.N18), (std::vector<std::string>{"删除目录=N19", "-", "在线升级=N22", "语言=", "-",
                                                        "作者主页=", "-", "简单设置=N14", "其他设置=N20"}));
    // The two entries without an object name in the list above are not the end of it: the language
    // and home page menus carry their names on the menu objects, which are checked here.
    EXPECT_EQ(f.NLanguage->objectName(), "NLanguage");
    EXPECT_EQ(f.NLanguage->actions().size(), 2);
    for (QAction* a : f.NLanguage->actions())
        EXPECT_TRUE(a->text().isEmpty());
    EXPECT_EQ(f.N24->objectName(), "N24");
    EXPECT_EQ(titles(f.N24), (std::vector<std::string>{"Corvane主页=Corvane1", "论坛=N26"}));
    EXPECT_EQ(Text(f.N1->text()), "关于");
    // N1 sits directly in the menu bar as an action, not inside one of the menus.
    EXPECT_TRUE(f.menuBar()->actions().contains(f.N1));
    // No command disables a menu item.
    for (QAction* a : f.findChildren<QAction*>())
        EXPECT_TRUE(a->isEnabled()) << Utf8(a->objectName());
}

TEST_F(MainWindow, AboutBoxAndExit)
{
    FForm->N1->trigger();
    ASSERT_EQ(FPrompts->Shown.size(), 1u);
    EXPECT_EQ(FPrompts->Shown[0].Text, "Corvane\n作者：林远舟");
    EXPECT_EQ(FPrompts->Shown[0].Caption, "关于");

    // The spy has to exist before the exit command, because Closed is emitted while trigger() is
    // still running; the count is read right after it with no wait in between.
    QSignalSpy closed(FForm.get(), &TForm1::Closed);
    // Shown first, so that the later isVisible() check proves that the exit command hid the
    // window.
    FForm->show();
    FForm->N3->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(FForm->isVisible());
}

TEST_F(MainWindow, CommandsThatNeedATaskAnswerWithTheirMessage)
{
    TForm1& f = *FForm;
    struct Case {
        const char* Command;
        std::function<void()> Give;
        const char* Message; // "" for none
    };
    // QAbstractButton::click() does nothing on a disabled button. The Save case therefore enables
    // its button first, and the Update case calls the slot directly, because that button is
    // disabled while there is no task.
    const std::vector<Case> cases = {
        {"Save button", [&] { f.ToolButtonSave->setEnabled(true), f.ToolButtonSave->click(); }, "还没有建立任务"},
        {"Save menu", [&] { f.N7->trigger(); }, "还没有建立任务"},
        {"Run menu", [&] { f.N9->trigger(); }, "还没有新建或者载入任务"},
        {"test", [&] { f.Button4->click(); }, "还没有新建或者载入任务"},
        {"Pause menu", [&] { f.N11->trigger(); }, "还没有载入任务"},
        {"Repair menu", [&] { f.N12->trigger(); }, "还没有载入任务"},
        {"Update", [&] { f.ToolButtonUpdateClick(); }, "还没有载入任务"},
        {"Stop menu", [&] { f.N10->trigger(); }, ""},
        {"rough view", [&] { f.Button1->click(); }, ""},
        {"detailed view", [&] { f.Button3->click(); }, ""},
        {"status menu", [&] { f.N17->trigger(); }, ""},
    };
    // Taken once before the loop: no command in the table may change the run buttons, so each one
    // is compared with the same starting state.
    const std::string buttonsBefore = RunButtons(f);
    for (const Case& c : cases) {
        FPrompts->Shown.clear();
        c.Give();
        // Tests the first character of the text: an empty Message means that the command must stay
        // silent, without a box of any kind.
        if (*c.Message) {
            ASSERT_EQ(FPrompts->Messages().size(), 1u) << c.Command;
            EXPECT_EQ(FPrompts->Messages()[0], c.Message) << c.Command;
            EXPECT_EQ(FPrompts->Shown[0].Caption, "Corvane");
        } else {
            EXPECT_TRUE(FPrompts->Shown.empty()) << c.Command;
        }
        EXPECT_EQ(f.CurTask, nullptr);
        EXPECT_EQ(RunButtons(f), buttonsBefore) << c.Command;
        EXPECT_TRUE(f.Memo1->toPlainText().isEmpty()) << c.Command;
        EXPECT_EQ(UpdateScript->Shown, 0);
    }
}

TEST_F(MainWindow, NewTaskCancelledInEitherDialogMakesNoTask)
{
    // New asks the simple dialog first and the confirmation dialog second. Cancelling the first
    // must keep the second from appearing (ConfirmShown 0, its scripted answer unused); accepting
    // the first and cancelling the second shows it once. Neither way may leave a task.
    struct Case {
        bool SimpleOk;
        bool ConfirmOk;
        int ConfirmShown;
    };
    FForm->EditUrl->setCurrentText("http://www.a.com/news/index.htm");
    for (const Case& c : std::vector<Case>{{false, true, 0}, {true, false, 1}}) {
        ConfirmScript->Shown = 0;
        SimpleScript->Answers = {{c.SimpleOk, {}}};
        ConfirmScript->Answers = {{c.ConfirmOk, {}}};
        FForm->ToolButtonNew->click();
        EXPECT_EQ(ConfirmScript->Shown, c.ConfirmShown);
        EXPECT_EQ(FForm->CurTask, nullptr);
        // The digits agree with the enabled flags in the first test, read in the order run, pause,
        // stop, repair, update: only run is on.
        EXPECT_EQ(RunButtons(*FForm), "10000");
    }
    // What New proposed: the typed address, host + ".crv" in the program's folder.
    EXPECT_EQ(Utf8(ConfirmDlg->EditUrl->text()), "http://www.a.com/news/index.htm");
    EXPECT_EQ(ConfirmDlg->SaveDialogFileName, "www.a.com.crv");
    const std::string proposed = Utf8(ConfirmDlg->EditFilename->text());
    EXPECT_EQ(proposed.substr(proposed.size() - 14), "\\www.a.com.crv");
}

// New with a task file no save could write starts nothing: the refusal names
// the folder and why, no task is made, no run starts, nothing is written into
// the current folder. The names fail for root too.
TEST_F(MainWindow, NewRefusesATaskFileNoSaveCouldWrite)
{
    // A plain file standing where the third case needs a folder. The system answers "Not a
    // directory", which does not depend on access rights, so the case also holds for root.
    WriteFileReplacing(FDir.Path() + "file", "x");
    struct Case {
        std::string Name;
        std::string Message;
    } cases[] = {
        {"", "任务保存地址是空的，请输入任务文件的名字。"},
        {FDir.Path(), "任务保存地址" + FDir.Path() + "是一个目录，请在后面加上任务文件的名字。"},
        {FDir.Path() + "file\\site.crv", "无法在目录" + FDir.Path() + "file\\中保存任务文件: Not a directory"},
    };
    // The page really exists on the local server, so a run started by mistake would show up as a
    // request; the count after the loop must still be 0.
    FServer.SetFile("/n/index.htm", "<html><body>n</body></html>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FPrompts->Shown.clear();
        FForm->EditUrl->setCurrentText(QString::fromStdString(FServer.Url("/n/index.htm")));
        SimpleScript->Answers = {{true, {}}};
        // The second part of the answer runs while the dialog is being answered and types the bad
        // name into its field, as a user would before pressing OK. It may refer to c because the
        // click below uses up the answer within the same pass of the loop.
        ConfirmScript->Answers = {{true, [&c] { ConfirmDlg->EditFilename->setText(QString::fromStdString(c.Name)); }}};
        FForm->ToolButtonNew->click();
        EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{c.Message});
        EXPECT_EQ(FForm->CurTask, nullptr);
        EXPECT_EQ(FForm->Runner().Current(), nullptr);
        EXPECT_EQ(RunButtons(*FForm), "10000");
    }
    EXPECT_EQ(FServer.RequestCount(), 0u);
    EXPECT_FALSE(DirectoryExists(".\\127.0.0.1\\"));
}

TEST_F(MainWindow, StatusBarTextAndTheRedLogLine)
{
    TForm1& f = *FForm;
    f.ShowStatus("开始下载");
    EXPECT_EQ(Text(f.StatusText()), "开始下载");
    // Called without the window object, and still has to end up in this window's status bar.
    ShowStatus("第二");
    EXPECT_EQ(Text(f.StatusText()), "第二");
    f.ShowStatus("");
    EXPECT_EQ(Text(f.StatusText()), "");

    const QColor before = f.Memo1->palette().color(QPalette::Text);
    // Must be attached before the first line is added, because it notes the colour in force at the
    // moment each line goes in; the finished text alone would not show it.
    TLogColours colours(f.Memo1);
    f.AddLog("一");
    f.AddErrorLog("下载失败。");
    f.AddLog("三");
    EXPECT_EQ(LogLines(f), (std::vector<std::string>{"一", "下载失败。", "三"}));
    // Red while the red line went in, and only then.
    EXPECT_EQ(colours.Added, (std::vector<TLogColours::TLine>{{"一", false}, {"下载失败。", true}, {"三", false}}));
    // The log keeps one colour: the red is set back after the line.
    EXPECT_EQ(f.Memo1->palette().color(QPalette::Text), before);
}

TEST_F(MainWindow, ViewsOfAMadeTask)
{
    TForm1& f = *FForm;
    TNewTaskSettings s;
    auto task = MakeNewTask("http://www.a.com/d/i.htm", FDir.Path(), "a.crv", s);
    // The test keeps ownership through the smart pointer; the window gets only the raw pointer,
    // which is why CurTask is reset at the end.
    TTask* t = task.get();
    // Open would give the window a task; here the view reads one made by hand.
    f.CurTask = t;
    f.ShowDetailStatus();
    // A single address already fills four entries: the page itself, one with an empty address, the
    // host and the folder "d". The rough view further down still counts one file to download, so
    // the other three must not be counted as files.
    EXPECT_EQ(LogLines(f), (std::vector<std::string>{
                               "0,http://www.a.com/d/i.htm,未下载,0,1899/12/30,ReferId=0",
                               "1,,未下载,0,1899/12/30,ReferId=0",
                               "2,www.a.com,未下载,0,1899/12/30,ReferId=0",
                               "3,d,未下载,0,1899/12/30,ReferId=0",
                           }));
    // Both views append to the same log, so it is emptied to leave only the lines of the second
    // one.
    f.Memo1->clear();
    f.ShowRoughStatus();
    EXPECT_EQ(LogLines(f), (std::vector<std::string>{
                               "下载网站的首页为：http://www.a.com/d/i.htm",
                               "下载层数为：所有层",
                               "共需下载1个文件,其中已成功下载0个,共下载0字节。",
                               "其中0个未解析,已经解析的有0个,还有1个未下载。",
                               "下载错误文件0个,解析错误文件0个。",
                           }));
    f.CurTask = nullptr;
}

TEST_F(MainWindow, SpeedTimerWritesOneLineEverySecondTick)
{
    TForm1& f = *FForm;
    f.TimerStatisticTimer();
    // With no speed source set by the test the line reads 0. The text is compared whole, so every
    // call must replace the previous line and not add to it.
    EXPECT_EQ(Text(f.RichEditStatistic->toPlainText()), "下载速度=0B/s");
    struct Case {
        double Speed;
        const char* Line;
    };
    // Ties round to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. A speed of 10240 is 10240
    // / 1024 = 10 and is shown in KB with two decimals.
    for (const Case& c : std::vector<Case>{{2.5, "下载速度=2B/s"}, {3.5, "下载速度=4B/s"}, {10240.0, "下载速度=10.00KB/s"}}) {
        // Captured by value, because the function stays in the window after this pass of the loop
        // has ended.
        f.TotalSpeed = [c] { return c.Speed; };
        f.TimerStatisticTimer();
        EXPECT_EQ(Text(f.RichEditStatistic->toPlainText()), c.Line);
    }
}

TEST_F(MainWindow, SaveTimerSavesTrimsAndStopsOnAFullDisk)
{
    // Replaces the fixture's boxes with ones that can run a hook while a box is up, so the
    // messages in this test are read from prompts and not from FPrompts.
    auto prompts = std::make_shared<TBoxHookPrompts>();
    SetPrompts(prompts);
    TForm1& f = *FForm;
    int freeQueries = 0;
    int64_t freeBytes = int64_t(1) << 40;
    // Stands in for the disk query. It counts the calls, requires the question to be about the
    // task's save folder, and returns whatever freeBytes holds at that moment; the start value of
    // 1 << 40 is far above the limit.
    f.FreeBytes = [&](const std::string& Folder) {
        ++freeQueries;
        EXPECT_EQ(Folder, FDir.Path());
        return freeBytes;
    };

    // Without a task: nothing.
    f.TimerSaveTimer();
    EXPECT_EQ(freeQueries, 0);

    TNewTaskSettings s;
    auto task = MakeNewTask("http://www.a.com/", FDir.Path(), "t.crv", s);
    f.CurTask = task.get();
    const std::string file = FDir.Path() + "t.crv";

    // A task and no active run: only saved (a second save keeps the first as ".bak").
    for (int i = 0; i < 1001; ++i)
        f.AddLog("x");
    f.TimerSaveTimer();
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(file + ".bak"));
    f.TimerSaveTimer();
    EXPECT_TRUE(FileExists(file + ".bak"));
    // The log is one line over the limit of 1000 and yet untouched: trimming, like the disk query
    // checked next, belongs to an active run only.
    EXPECT_EQ(f.Memo1->document()->blockCount(), 1001);
    EXPECT_EQ(freeQueries, 0);

    // An active run (Stop enabled): a log of 1000 lines stays, 1001 are emptied.
    f.ToolButtonStop->setEnabled(true);
    // The 1001 lines from the part without a run are still there and would be trimmed at once, so
    // the count starts afresh.
    f.Memo1->clear();
    for (int i = 0; i < 1000; ++i)
        f.AddLog("x");
    f.TimerSaveTimer();
    EXPECT_EQ(f.Memo1->document()->blockCount(), 1000);
    f.AddLog("x");
    f.TimerSaveTimer();
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
    // One query for each of the two ticks since Stop was enabled.
    EXPECT_EQ(freeQueries, 2);

    // The limit is 100 * 1024 * 1024 = 104857600 bytes, and only a smaller known value stops the
    // run: 104857600 passes, 104857599 does not, and -1 counts as unknown, not as less than the
    // limit.
    struct Case {
        int64_t Free;
        bool Stops;
    };
    // Exactly 100 MB is enough; one byte less is not; an unknown answer skips the check.
    for (const Case& c : std::vector<Case>{{104857600, false}, {-1, false}, {104857599, true}}) {
        prompts->Shown.clear();
        freeBytes = c.Free;
        // A tick inside the box must not show a second box.
        prompts->WhileShown = [&] { f.TimerSaveTimer(); };
        f.TimerSaveTimer();
        if (c.Stops) {
            // The hook calls the slot again from inside the box, so a tick that did not notice the
            // open box would make this 2.
            ASSERT_EQ(prompts->Messages().size(), 1u) << c.Free;
            EXPECT_EQ(prompts->Messages()[0], "硬盘空间不足<100MB");
        } else {
            EXPECT_TRUE(prompts->Messages().empty()) << c.Free;
        }
    }
    // Stop ran before the box: with no parse thread known it leaves the buttons
    // (Stop stays enabled), so the next tick checks again and shows one box again.
    prompts->Shown.clear();
    f.TimerSaveTimer();
    EXPECT_EQ(prompts->Messages().size(), 1u);
    f.CurTask = nullptr;
}

// A save that fails (on a full disk, say) is shown, and the tick still trims
// the log and checks the free space: a full disk stops the run first, then one
// box tells both.
TEST_F(MainWindow, SaveTimerChecksTheDiskAfterAFailedSave)
{
    auto prompts = std::make_shared<TBoxHookPrompts>();
    SetPrompts(prompts);
    TForm1& f = *FForm;
    int freeQueries = 0;
    int64_t freeBytes = int64_t(1) << 40;
    f.FreeBytes = [&](const std::string&) {
        ++freeQueries;
        return freeBytes;
    };
    TNewTaskSettings s;
    auto task = MakeNewTask("http://www.a.com/", FDir.Path(), "t.crv", s);
    f.CurTask = task.get();
    // A folder where the task file goes: every save fails.
    const std::string file = FDir.Path() + "t.crv";
    // With a folder of that name in place the write fails with "Is a directory" whatever the
    // user's rights, so the failure can be repeated on every tick.
    ASSERT_TRUE(CreateDir(file));
    const std::string saveError = "无法写入文件 " + file + ": Is a directory";
    // The enabled Stop button is what makes a tick count as one during a run; without it the
    // trimming and the disk check would not be reached.
    f.ToolButtonStop->setEnabled(true);

    // Box is the whole text of the single box expected. With enough space it holds the save error
    // alone; one byte under the limit adds the disk message on a second line, after the error.
    struct Case {
        int64_t Free;
        std::string Box;
    };
    for (const Case& c : std::vector<Case>{{int64_t(1) << 40, saveError},
                                           {104857599, saveError + "\n硬盘空间不足<100MB"}}) {
        SCOPED_TRACE(c.Free);
        prompts->Shown.clear();
        freeBytes = c.Free;
        freeQueries = 0;
        f.Memo1->clear();
        for (int i = 0; i < 1001; ++i)
            f.AddLog("x");
        // A tick inside the box shows no second one.
        prompts->WhileShown = [&] { f.TimerSaveTimer(); };
        f.TimerSaveTimer();
        EXPECT_EQ(prompts->Messages(), std::vector<std::string>{c.Box});
        // Trimmed (a stop adds its own lines after it).
        const std::vector<std::string> lines = LogLines(f);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "x"), 0);
        // Still one, although the hook ran a second tick while the box was up: the nested tick
        // must return before it asks for the free space.
        EXPECT_EQ(freeQueries, 1);
    }
    f.CurTask = nullptr;
}

TEST_F(MainWindow, ProgressTimerRecountsTheTask)
{
    TForm1& f = *FForm;
    // Without a task the tick leaves the bar at 0.
    f.TimerProgressTimer();
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    TTask task;
    // One zeroed item serves as the pattern for all four; only the address changes, and the
    // returned indexes are kept for setting the states below.
    TTaskItem item = ZeroItem();
    std::vector<int32_t> items;
    for (const char* url : {"http://a.com/1.htm", "http://a.com/2.htm", "http://a.com/3.htm", "http://a.com/4.htm"}) {
        item.Url.Set(url);
        items.push_back(task.AddUrl(item));
    }
    task.SetStatus(items[0], isSaved);
    task.SetStatus(items[1], isError);
    task.SetStatus(items[2], isSaved);
    f.CurTask = &task;
    f.TimerProgressTimer();
    // A failed file counts as finished just like a saved one: two saved and one failed out of four
    // give 3 * 100 / 4 = 75. The fourth keeps its initial state and is not counted.
    EXPECT_EQ(f.ProgressBar1->value(), 75);
    f.CurTask = nullptr;
}

TEST_F(MainWindow, OpenThatFailsLeavesTheTaskAsItWas)
{
    TForm1& f = *FForm;
    const std::string damaged = FDir.Path() + "bad.crv";
    WriteFileReplacing(damaged, "not a task file");
    const std::string missing = FDir.Path() + "none.crv";

    // A good file first, so that there is a current task to keep.
    TNewTaskSettings s;
    // Needed only to write a valid file; the task that becomes current is the one Open loads from
    // it.
    auto good = MakeNewTask("http://www.a.com/x.htm", FDir.Path(), "good.crv", s);
    good->SaveToFile(FDir.Path() + "good.crv");

    struct Case {
        std::string File;
        bool Loads;
    };
    // The order matters. Both failures come first with no current task, then the good file loads,
    // then the same failures repeat with a task that must survive them.
    const std::vector<Case> cases = {{damaged, false}, {missing, false}, {FDir.Path() + "good.crv", true},
                                      {damaged, false}, {missing, false}};
    for (const Case& c : cases) {
        FPrompts->Shown.clear();
        FPrompts->Files = {c.File};
        TTask* before = f.CurTask;
        // -1 marks that there was no task; the count is compared again only when there was one.
        const int32_t countBefore = before ? before->GetCount() : -1;
        const std::string buttonsBefore = RunButtons(f);
        f.ToolButtonOpen->click();
        ASSERT_FALSE(FPrompts->Shown.empty());
        EXPECT_EQ(FPrompts->Shown[0].Kind, "open");
        EXPECT_EQ(FPrompts->Shown[0].Text, "任务(*.crv)|*.crv");
        EXPECT_EQ(FPrompts->Shown[0].Caption, "*.crv");
        if (c.Loads) {
            ASSERT_NE(f.CurTask, nullptr);
            EXPECT_NE(f.CurTask, before);
            EXPECT_EQ(f.CurTask->FSaveDir, FDir.Path());
            EXPECT_EQ(f.CurTask->FFileName, "good.crv");
            EXPECT_EQ(Utf8(f.EditUrl->currentText()), "http://www.a.com/x.htm");
            // Compared with "10000" before the load, repair and update are now enabled as well,
            // since a loaded task can be repaired or updated.
            EXPECT_EQ(RunButtons(f), "10011");
            EXPECT_EQ(AppState().CurTask, f.CurTask);
            EXPECT_TRUE(FPrompts->Messages().empty());
        } else {
            // The loader's message, naming the file; nothing else changed.
            ASSERT_EQ(FPrompts->Messages().size(), 1u) << c.File;
            // Only the path is looked for, so the loader may word its two errors differently as
            // long as each names the file.
            EXPECT_NE(FPrompts->Messages()[0].find(c.File), std::string::npos) << FPrompts->Messages()[0];
            EXPECT_EQ(f.CurTask, before);
            if (before) {
                EXPECT_EQ(before->GetCount(), countBefore);
            }
            EXPECT_EQ(RunButtons(f), buttonsBefore);
        }
    }
    // Cancelled: nothing at all.
    TTask* before = f.CurTask;
    FPrompts->Shown.clear();
    // With no file queued, the open box answers as if it had been cancelled. This time the command
    // comes from the menu, and the task loaded above must stay current without any message.
    FPrompts->Files.clear();
    f.N6->trigger();
    EXPECT_EQ(FPrompts->Messages().size(), 0u);
    EXPECT_EQ(f.CurTask, before);
}
