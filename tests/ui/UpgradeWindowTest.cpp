// The online upgrade through the menu item 在线升级 (N22): the command on its
// worker against local update servers, the window answering it, the list
// answered through its own buttons, the replacement script recorded instead
// of started.
#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WindowFixture.h"
#include "platform/FileSys.h"
#include "platform/UpdateConnection.h"
#include "task/NewTask.h"
#include "tests/support/UpdateServer.h"
#include "ui/ConfirmListUnit.h"
#include "ui/WindowUpgrade.h"
#include "update/OnlineUpgrade.h"

namespace {

// Compared letter for letter with what the window shows. The latest-version and finished texts are
// expected both in the status line and in a message box, the checking text in the status line
// alone.
const std::string kChecking = "正在检查升级信息，请稍侯...";
const std::string kLatest = "已是最新版本，无需升级。";
const std::string kDone = "下载完毕，如果成功的话，将在退出后自动启动新程序。";

// Answers the confirmation list each time it is shown, from inside its own
// event loop, and keeps the rows it showed; a list the answer leaves open is
// cancelled, so a test never hangs on it.
class TListScript : public QObject {
public:
    // The dialog is the parent and deletes the script with itself; the fixture's pointer to it
    // owns nothing.
    explicit TListScript(TConfirmListDlg* Dialog) : QObject(Dialog), FDialog(Dialog)
    {
        Dialog->installEventFilter(this);
    }

    std::function<void(TConfirmListDlg&)> Answer;
    int Shown = 0;
    // The rows of the last showing, each its five columns and "checked" or "unchecked".
    std::vector<std::vector<std::string>> Rows;

protected:
    // Show arrives before the dialog's modal loop has started, so the rows are read here but the
    // answer is put off with a zero timer until that loop runs. Returning false lets the dialog
    // handle the event as usual.
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Show) {
            ++Shown;
            Rows.clear();
            QTreeWidget* list = FDialog->ListView1;
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                std::vector<std::string> row;
                for (int c = 0; c < list->columnCount(); ++c)
                    row.push_back(Utf8(list->topLevelItem(i)->text(c)));
                row.push_back(list->topLevelItem(i)->checkState(0) == Qt::Checked ? "checked" : "unchecked");
                Rows.push_back(row);
            }
            QTimer::singleShot(0, FDialog, [this] {
                if (Answer)
                    Answer(*FDialog);
                // The answer may have closed the list already, directly or by closing the main
                // window.
                if (FDialog->isVisible())
                    FDialog->reject();
            });
        }
        return false;
    }

private:
    TConfirmListDlg* FDialog;
};

void ClickUpgrade(TConfirmListDlg& D)
{
    D.BitBtnOK->click();
}

void ClickLater(TConfirmListDlg& D)
{
    D.BitBtnIgnore->click();
}

// Pressing the upgrade button with no row ticked is still an answer: ConfirmList then gives one
// false for each row.
void UncheckAllAndUpgrade(TConfirmListDlg& D)
{
    for (int i = 0; i < D.ListView1->topLevelItemCount(); ++i)
        D.ListView1->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    D.BitBtnOK->click();
}

// Serves the UI thread's events until the window's upgrade command has ended.
// Only while the window stays open: closing it destroys the command.
void ServeUntilUpgradeEnded(TForm1& F)
{
    TOnlineUpgrade* upgrade = F.Upgrade();
    ASSERT_NE(upgrade, nullptr);
    QEventLoop loop;
    // Wait blocks, and the command needs the UI thread for its calls on the window, so the waiting
    // is done on another thread while this one serves events.
    std::thread waiter([&] {
        upgrade->Wait();
        // Queued, so that the quit is handled inside loop.exec(). A direct quit could come before
        // the loop has started and be lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    waiter.join();
}

// Runs Work on a thread of its own while the UI thread serves its events.
void OnWorker(const std::function<void()>& Work)
{
    // The calls under test block until the UI thread has run their bodies, so that thread must
    // serve events until Work is through; a plain join here would deadlock.
    TEvent done;
    std::thread worker([&] {
        Work();
        done.Set();
    });
    ASSERT_TRUE(ServeUntil(done));
    worker.join();
}

// The message boxes shown, as text and caption.
std::vector<std::pair<std::string, std::string>> Boxes(const TScriptedPrompts& P)
{
    // Other prompts, such as the one for opening a task file, are left out, so the tests count
    // message boxes only.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : P.Shown)
        if (s.Kind == "message")
            out.emplace_back(s.Text, s.Caption);
    return out;
}

class UpgradeWindow : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        FProgram = std::make_unique<TTempDir>();
        MakeList();
        Settings().HomeUrl.Set(FUpdates.BaseUrl());
        Settings().FallbackHomeUrl.Set(FFallback.BaseUrl());
        // PublishSigned and SignatureFor work with the maker's test keys, so the program has to
        // check against the matching public key.
        Settings().MakerPublicKey.Set(MakerKeys().PublicKeyBase64);
        Configure();
    }
    void TearDown() override
    {
        // A request held at a gate could otherwise keep the teardown waiting. Setting a gate that
        // no test used does no harm.
        FListGate.Open.Set();
        FFileGate.Open.Set();
        // The main window goes first: it ends the command that shows the list.
        WindowFixture::TearDown();
        DestroyList();
    }

    void MakeList()
    {
        FList = std::make_unique<TConfirmListDlg>();
        ConfirmListDlg = FList.get();
        ListScript = new TListScript(ConfirmListDlg);
    }
    void DestroyList()
    {
        FList.reset();
        ConfirmListDlg = nullptr;
        ListScript = nullptr;
    }
    // The command's program folder (with "corvane" standing for the running
    // program), connection, process start and proxy are the test's. The
    // connection is made anew with the window, since closing the window
    // aborts it for good.
    void Configure()
    {
        FHttp = std::make_unique<TCurlUpdateHttp>();
        TUpgradeServices s;
        s.Http = FHttp.get();
        s.Processes = &FStarter;
        s.ProxySetting = [] { return std::string(); };
        s.ProgramDir = FProgram->Path();
        s.Executable = FProgram->Path() + "corvane";
        s.ProgramPid = 424242;
        FForm->UpgradeServices = s;
    }
    // Fresh windows, program folder, servers' routes and settings.
    void Fresh()
    {
        DestroyWindows();
        DestroyList();
        FProgram = std::make_unique<TTempDir>();
        FUpdates.ClearRoutes();
        FUpdates.ClearRequests();
        FFallback.ClearRoutes();
        FFallback.ClearRequests();
        FPrompts->Shown.clear();
        Settings().HomeUrl.Set(FUpdates.BaseUrl());
        MakeWindows();
        MakeList();
        Configure();
    }

    // The program's own file, older than the copy the update server lists.
    TListedFile PublishNewerProgram()
    {
        EXPECT_TRUE(WriteDatedFile(*FProgram, "corvane", "old program", "2020/1/1"));
        const TListedFile f =
            PublishSigned(FUpdates, "/files/corvane", "corvane", "1.2.0.0", "2024/5/1", "new program", "Corvane");
        SetUpdateList(FUpdates, ListText("corvane", SectionText(f)));
        return f;
    }
    size_t ListRequests() const
    {
        return FUpdates.RequestsFor("/update/xupdate.txt").size() + FFallback.RequestsFor("/update/xupdate.txt").size();
    }
    size_t FileGets() const
    {
        size_t n = 0;
        for (const TTestRequest& r : FUpdates.RequestsFor("/files/corvane"))
            n += r.Method == "GET";
        return n;
    }
    std::string Status() const { return Utf8(FForm->StatusText()); }
    // "升级网站不通或未找到升级信息文件" and what happened at each server.
    std::string NoServerMessage(const std::string& Why) const
    {
        return "升级网站不通或未找到升级信息文件\n" + FUpdates.Url("/update/xupdate.txt") + ": " + Why + "\n" +
               FFallback.Url("/update/xupdate.txt") + ": " + Why;
    }

    std::unique_ptr<TConfirmListDlg> FList;
    TListScript* ListScript = nullptr;
    std::unique_ptr<TTempDir> FProgram;
    // The command's connection: the windows that use it go before it (TearDown, Fresh).
    std::unique_ptr<TCurlUpdateHttp> FHttp;
    TRecordingStarter FStarter;
    // Before the servers: their threads may still be inside the gates' routes.
    TGate FListGate;
    TGate FFileGate;
    TTestHttpServer FUpdates;
    TTestHttpServer FFallback;
};

} // namespace

TEST_F(UpgradeWindow, TheItemIsDisabledWhileTheCommandRunsAndStaysAsItsEndSays)
{
    struct TCase {
        const char* What;
        std::function<void()> Arrange;
        std::function<void(TConfirmListDlg&)> Answer; // null: the list is not shown
        std::string Status;
        std::vector<std::pair<std::string, std::string>> Boxes;
        bool EnabledAfter;
        size_t FileGets;
    };
    const std::vector<std::vector<std::string>> listed = {
        {"Corvane", "11", "1.2.0.0", "2024/5/1", "corvane", "checked"}};
    const std::vector<TCase> cases = {
        {"nothing newer",
         [this] {
             EXPECT_TRUE(WriteDatedFile(*FProgram, "corvane", "current program", "2024/5/1"));
             const TListedFile f = PublishSigned(FUpdates, "/files/corvane", "corvane", "1.2.0.0", "2024/5/1",
                                                 "new program", "Corvane");
             SetUpdateList(FUpdates, ListText("corvane", SectionText(f)));
         },
         nullptr, kLatest, {{kLatest, "Corvane"}}, false, 0},
        {"neither server has a list", [] {}, nullptr, "升级网站不通",
         {{NoServerMessage("HTTP/1.1 404 Not Found"), "Corvane"}}, true, 0},
        {"neither server sends anything",
         [this] {
             FHttp->HeaderTimeoutMs = 300;
             FUpdates.SetRoute("/update/xupdate.txt", SilentRoute());
             FFallback.SetRoute("/update/xupdate.txt", SilentRoute());
         },
         nullptr, "升级网站不通",
         {{NoServerMessage("The server sent no complete answer header within 300 ms"), "Corvane"}}, true, 0},
        {"以后再说", [this] { PublishNewerProgram(); }, ClickLater, kChecking, {}, true, 0},
        {"every row unchecked, then 升级", [this] { PublishNewerProgram(); }, UncheckAllAndUpgrade, "没有下载文件",
         {{"没有下载文件", "Corvane"}}, true, 0},
        {"a file signed for another body",
         [this] {
             PublishNewerProgram();
             FUpdates.SetFile("/files/corvane.sig",
                              SignatureFor(MakerKeys(), "corvane", "1.2.0.0", "2024/5/1", "another program"));
         },
         ClickUpgrade, kChecking, {{std::string(kUpgradeBadSignatureMsg) + "corvane", "Corvane"}}, false, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Fresh();
        c.Arrange();
        const std::vector<std::string> before = FolderEntries(*FProgram);
        bool enabledInList = true;
        ListScript->Answer = [&](TConfirmListDlg& d) {
            enabledInList = FForm->N22->isEnabled();
            if (c.Answer)
                c.Answer(d);
        };

        FForm->N22->trigger();
        EXPECT_FALSE(FForm->N22->isEnabled()) << "at once after the click";
        ServeUntilUpgradeEnded(*FForm);

        EXPECT_EQ(Status(), c.Status);
        EXPECT_EQ(Boxes(*FPrompts), c.Boxes);
        EXPECT_EQ(FForm->N22->isEnabled(), c.EnabledAfter);
        EXPECT_EQ(ListScript->Shown, c.Answer ? 1 : 0);
        if (c.Answer) {
            EXPECT_EQ(ListScript->Rows, listed);
            EXPECT_FALSE(enabledInList) << "while the list is shown";
        }
        EXPECT_EQ(FolderEntries(*FProgram), before) << "nothing written";
        EXPECT_TRUE(FStarter.Started().empty());
        EXPECT_EQ(FileGets(), c.FileGets);

        // A click on the item starts the command again only when it is enabled.
        const size_t asked = ListRequests();
        FForm->N22->trigger();
        ServeUntilUpgradeEnded(*FForm);
        EXPECT_EQ(ListRequests() > asked, c.EnabledAfter);
    }
}

TEST_F(UpgradeWindow, UpgradeDownloadsSavesTheTaskAndEndsTheProgram)
{
    TForm1& f = *FForm;
    f.show();
    // A current task, opened from its file.
    const std::string taskFile = FDir.Path() + "site.crv";
    MakeNewTask("http://www.a.com/x.htm", FDir.Path(), "site.crv", TNewTaskSettings{})->SaveToFile(taskFile);
    FPrompts->Files = {taskFile};
    f.ToolButtonOpen->click();
    ASSERT_NE(f.CurTask, nullptr);
    const std::string saved = ReadFolderFile(FDir, "site.crv");
    ASSERT_FALSE(FileExists(taskFile + ".bak"));

    PublishNewerProgram();
    // When the script would start, the task has been saved with its backup;
    // the file is then taken away, so that a later save would show.
    bool savedBeforeStart = false;
    std::string backupAtStart;
    FStarter.OnStart = [&] {
        savedBeforeStart = FileExists(taskFile);
        backupAtStart = ReadFolderFile(FDir, "site.crv.bak");
        std::remove((FDir.Native() + "/site.crv").c_str());
    };
    ListScript->Answer = ClickUpgrade;
    QSignalSpy closed(&f, &TForm1::Closed);
    f.N22->trigger();
    ASSERT_TRUE(closed.wait(60000));

    EXPECT_EQ(ReadFolderFile(*FProgram, "corvan_"), "new program");
    EXPECT_EQ(ReadFolderFile(*FProgram, "corvane"), "old program");
    EXPECT_NE(ReadFolderFile(*FProgram, "Self_del.bat").find("then exec './corvane' </dev/null"), std::string::npos);
    EXPECT_EQ(FStarter.Started(), (std::vector<std::vector<std::string>>{{"/bin/sh", FProgram->Native() + "/Self_del.bat"}}));
    EXPECT_EQ(Boxes(*FPrompts), (std::vector<std::pair<std::string, std::string>>{{kDone, "升级成功！"}}));
    EXPECT_EQ(Status(), kDone);
    EXPECT_TRUE(savedBeforeStart);
    EXPECT_EQ(backupAtStart, saved);

    // The program ends: the window closed once, without saving the task again,
    // its command gone and its item still disabled.
    QCoreApplication::processEvents();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(FileExists(taskFile));
    EXPECT_EQ(f.Upgrade(), nullptr);
    EXPECT_FALSE(f.N22->isEnabled());
}

// A task that cannot be saved when the upgrade would end the program: the
// window asks, as closing does, whether to end without saving it. Yes: the
// script starts and the program ends; no: no script, the window stays open
// and the command ends with why.
TEST_F(UpgradeWindow, ATaskThatCannotBeSavedAsksBeforeTheUpgradeEndsTheProgram)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        Fresh();
        TForm1& f = *FForm;
        f.show();
        const std::string taskFile = FDir.Path() + "site.crv";
        MakeNewTask("http://www.a.com/x.htm", FDir.Path(), "site.crv", TNewTaskSettings{})->SaveToFile(taskFile);
        FPrompts->Files = {taskFile};
        f.ToolButtonOpen->click();
        ASSERT_NE(f.CurTask, nullptr);
        // Its folder would now lie below a file: no save makes it, root's neither.
        f.CurTask->FSaveDir = taskFile + "\\below\\";
        PublishNewerProgram();
        FPrompts->Answers = {yes};
        ListScript->Answer = ClickUpgrade;
        const size_t startedBefore = FStarter.Started().size();
        QSignalSpy closed(&f, &TForm1::Closed);
        f.N22->trigger();
        if (yes) {
            ASSERT_TRUE(closed.wait(60000));
        } else {
            ServeUntilUpgradeEnded(f);
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(FPrompts->Questions().size(), 1u);
        EXPECT_NE(FPrompts->Questions()[0].find("任务没有保存。要不保存任务就退出吗？"), std::string::npos);
        EXPECT_EQ(FStarter.Started().size() - startedBefore, yes ? 1u : 0u);
        EXPECT_EQ(closed.count(), yes ? 1 : 0);
        EXPECT_EQ(f.isVisible(), !yes);
        if (!yes) {
            EXPECT_EQ(Boxes(*FPrompts).back().first, "任务没有保存，程序没有退出。");
        }
    }
}

TEST_F(UpgradeWindow, DeclinesWhileARunIsActive)
{
    TForm1& f = *FForm;
    FServer.SetFile("/r/index.htm", "<html><body><a href=\"slow.htm\">s</a></body></html>");
    // Held at the gate, this page keeps the run active for as long as the test needs it.
    FServer.SetRoute("/r/slow.htm", FGate.Route("<html><body>slow</body></html>"));
    QSignalSpy released(&f, &TForm1::RunReleased);
    NewTaskThroughWidgets(FServer.Url("/r/index.htm"));
    // The command may be started only when the page's request has arrived; before that the run
    // might not be under way.
    ASSERT_TRUE(ServeUntil(FGate.Entered));
    ASSERT_TRUE(f.Runner().Active());
    PublishNewerProgram();
    const std::vector<std::string> before = FolderEntries(*FProgram);
    // Drops the prompts of creating the task, so that the refusal is the only box left.
    FPrompts->Shown.clear();

    f.N22->trigger();
    ServeUntilUpgradeEnded(f);
    EXPECT_EQ(Boxes(*FPrompts), (std::vector<std::pair<std::string, std::string>>{{kUpgradeRunActiveMsg, "Corvane"}}));
    EXPECT_TRUE(f.N22->isEnabled());
    // The refusal comes before the update server is asked at all.
    EXPECT_EQ(FUpdates.RequestCount(), 0u);
    EXPECT_EQ(ListScript->Shown, 0);
    EXPECT_EQ(FolderEntries(*FProgram), before);

    // Lets the held page go out so that the run can end, and the test waits for its release before
    // the teardown.
    FGate.Open.Set();
    EXPECT_TRUE(WaitRunReleased(released));
}

TEST_F(UpgradeWindow, ClosingTheWindowEndsTheWaitingCommand)
{
    enum class TWhere { InTheList, InTheListRequest, InAFileDownload };
    struct TCase {
        const char* What;
        TWhere Where;
    };
    const TCase cases[] = {
        {"waiting in the confirmation list", TWhere::InTheList},
        {"waiting for the update list", TWhere::InTheListRequest},
        {"waiting for a file's body", TWhere::InAFileDownload},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Fresh();
        // Taken after Fresh, which replaces the form; a reference from an earlier case would
        // dangle.
        TForm1& f = *FForm;
        f.show();
        const TListedFile listed = PublishNewerProgram();
        if (c.Where == TWhere::InTheListRequest)
            FUpdates.SetRoute("/update/xupdate.txt", FListGate.Route(ListText("corvane", SectionText(listed))));
        if (c.Where == TWhere::InAFileDownload) {
            TTestRoute held;
            // Only a GET is held. Other methods are answered at once, so Entered means that the
            // command is waiting for the body itself.
            held.Handler = [this](const TTestRequest& r) {
                TTestRoute answer;
                answer.Body = "new program";
                if (r.Method == "GET") {
                    FFileGate.Entered.Set();
                    FFileGate.Open.WaitFor(std::chrono::seconds(60));
                }
                return answer;
            };
            FUpdates.SetRoute("/files/corvane", held);
        }
        const std::vector<std::string> before = FolderEntries(*FProgram);
        bool closedInList = false;
        // The first case closes the main window from inside the list's own loop. The download case
        // accepts the list to get as far as the file.
        ListScript->Answer = [&](TConfirmListDlg& d) {
            if (c.Where == TWhere::InTheList)
                closedInList = f.close();
            else
                ClickUpgrade(d);
        };
        QSignalSpy closed(&f, &TForm1::Closed);

        f.N22->trigger();
        if (c.Where == TWhere::InTheList) {
            ASSERT_TRUE(closed.wait(60000));
            EXPECT_TRUE(closedInList);
            EXPECT_FALSE(ConfirmListDlg->isVisible()) << "the list goes with the window";
        } else {
            // Each gate serves a single case, so Entered cannot still be set from an earlier one.
            // The gate stays shut during the close, which must therefore end the command without
            // the server's answer.
            ASSERT_TRUE(ServeUntil(c.Where == TWhere::InTheListRequest ? FListGate.Entered : FFileGate.Entered));
            EXPECT_TRUE(f.close());
        }

        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(f.Upgrade(), nullptr);
        // Nothing of the command reaches the window after it has gone.
        const size_t shown = FPrompts->Shown.size();
        QCoreApplication::processEvents();
        EXPECT_EQ(FPrompts->Shown.size(), shown);
        EXPECT_TRUE(Boxes(*FPrompts).empty());
        // The checking text was the last status before the close; an aborted wait reports nothing.
        EXPECT_EQ(Status(), kChecking);
        EXPECT_FALSE(f.N22->isEnabled());
        EXPECT_EQ(FolderEntries(*FProgram), before) << "nothing written";
        EXPECT_TRUE(FStarter.Started().empty());
        // A request broken off by the close is not taken for a dead server, which would send the
        // command to the fallback.
        EXPECT_TRUE(FFallback.Requests().empty());
    }
}

TEST_F(UpgradeWindow, EachCallOfTheCommandDoesItsPartOnTheWindow)
{
    TForm1& f = *FForm;
    TUiCalls calls(&f);
    TWindowUpgrade ui(calls, f);
    const std::string taskFile = FDir.Path() + "site.crv";
    MakeNewTask("http://www.a.com/x.htm", FDir.Path(), "site.crv", TNewTaskSettings{})->SaveToFile(taskFile);
    FPrompts->Files = {taskFile};
    f.ToolButtonOpen->click();
    ASSERT_NE(f.CurTask, nullptr);
    FPrompts->Shown.clear();
    ListScript->Answer = UncheckAllAndUpgrade;

    bool active = true;
    std::string saved = "not asked", unsaved = "not asked";
    std::optional<std::vector<bool>> checked;
    OnWorker([&] {
        ui.SetCommandEnabled(false);
        ui.ShowStatus("状态");
        ui.ShowMessage("消息");
        ui.ShowError("错误");
        ui.ShowSuccess("成功", "升级成功！");
        checked = ui.ConfirmList({{"甲", "1", "1.0.0.0", "2024/5/1", "a"}, {"乙", "2", "2.0.0.0", "2024/5/2", "b"}});
        active = ui.RunActive();
        saved = ui.SaveCurrentTask();
    });
    EXPECT_FALSE(f.N22->isEnabled());
    EXPECT_EQ(Status(), "状态");
    EXPECT_EQ(Boxes(*FPrompts), (std::vector<std::pair<std::string, std::string>>{
                                    {"消息", "Corvane"}, {"错误", "Corvane"}, {"成功", "升级成功！"}}));
    EXPECT_EQ(ListScript->Rows, (std::vector<std::vector<std::string>>{
                                    {"甲", "1", "1.0.0.0", "2024/5/1", "a", "checked"},
                                    {"乙", "2", "2.0.0.0", "2024/5/2", "b", "checked"}}));
    EXPECT_EQ(checked, (std::vector<bool>{false, false}));
    EXPECT_FALSE(active);
    EXPECT_EQ(saved, "");
    EXPECT_TRUE(FileExists(taskFile + ".bak")) << "saved with its backup";

    // A task file that cannot be written (its folder would lie below a file,
    // for root too): the window asks, as closing does, whether to end without
    // saving. No keeps the program running (the command stops with its
    // message); yes lets it end.
    f.CurTask->FSaveDir = FDir.Path() + "site.crv\\below\\";
    FPrompts->Shown.clear();
    FPrompts->Answers = {false, true};
    std::string endsAnyway = "not asked";
    OnWorker([&] {
        ui.SetCommandEnabled(true);
        unsaved = ui.SaveCurrentTask();
        endsAnyway = ui.SaveCurrentTask();
    });
    EXPECT_TRUE(f.N22->isEnabled());
    EXPECT_EQ(unsaved, "任务没有保存，程序没有退出。");
    EXPECT_EQ(endsAnyway, "");
    const std::vector<std::string> asked = FPrompts->Questions();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("site.crv"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("任务没有保存。要不保存任务就退出吗？"), std::string::npos) << asked[0];
}

TEST_F(UpgradeWindow, ReleasedCallsReturnAtOnceSoThatTheCommandStops)
{
    TForm1& f = *FForm;
    TUiCalls calls(&f);
    TWindowUpgrade ui(calls, f);
    const std::string taskFile = FDir.Path() + "site.crv";
    MakeNewTask("http://www.a.com/x.htm", FDir.Path(), "site.crv", TNewTaskSettings{})->SaveToFile(taskFile);
    FPrompts->Files = {taskFile};
    f.ToolButtonOpen->click();
    ASSERT_NE(f.CurTask, nullptr);
    // With the file gone, any save that still got through would bring it back.
    std::remove((FDir.Native() + "/site.crv").c_str());
    FPrompts->Shown.clear();
    f.ShowStatus("之前");
    QSignalSpy closed(&f, &TForm1::Closed);
    // Closed before the worker starts, so every call below meets the released state from the
    // beginning.
    calls.Close();

    // The start values are the opposite of what is expected, so a call that set nothing would fail
    // the checks.
    bool active = false;
    std::string saved;
    std::optional<std::vector<bool>> checked = std::vector<bool>{true};
    std::thread worker([&] {
        ui.SetCommandEnabled(false);
        ui.ShowStatus("晚");
        ui.ShowMessage("晚");
        ui.ShowError("晚");
        ui.ShowSuccess("晚", "升级成功！");
        checked = ui.ConfirmList({{"甲", "1", "1.0.0.0", "2024/5/1", "a"}});
        active = ui.RunActive();
        saved = ui.SaveCurrentTask();
        ui.EndProgram();
    });
    worker.join(); // the UI thread served nothing: none of them waited
    // Gives any body that was queued all the same its chance to run before the window is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(checked, std::nullopt);
    EXPECT_TRUE(active) << "a run counts as active";
    EXPECT_EQ(saved, kUpgradeWindowClosedMsg) << "the task counts as not saved";
    EXPECT_TRUE(f.N22->isEnabled());
    EXPECT_EQ(Status(), "之前");
    EXPECT_TRUE(FPrompts->Shown.empty());
    EXPECT_EQ(ListScript->Shown, 0);
    EXPECT_FALSE(FileExists(taskFile));
    EXPECT_EQ(closed.count(), 0) << "the program goes on";
}
