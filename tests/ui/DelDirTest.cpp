#include <gtest/gtest.h>

#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "ScriptedPrompts.h"
#include "WindowFixture.h"
#include "platform/Pacing.h"
#include "run/TaskRun.h"
#include "platform/ProgramDir.h"
#include "task/Task.h"
#include "tests/support/RecordingReports.h"
#include "tests/support/TempDir.h"
#include "ui/AppState.h"
#include "ui/DelDirUnit.h"
#include "ui/UserPrompts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kNoName[] = "请先选择要删除的目录.";
const char kRunWrites[] = "正在运行的任务向这个目录保存文件,请先停止任务.";
const char kSeparatorInName[] = "目录名中含有\"\\\",不能选择或删除这个目录.";
const char kChanged[] = "要删除的目录已经改变,没有删除.";

// Folders named d00000, d00001, ... in Dir (each mkdir costs a journal entry: a few seconds for 100,000).
void MakeEmptyFolders(const std::string& Dir, int Count)
{
    fs::create_directories(Dir);
    char name[16];
    for (int i = 0; i < Count; ++i) {
        std::snprintf(name, sizeof name, "/d%05d", i);
        fs::create_directory(Dir + name);
    }
}

size_t Entries(const std::string& Dir)
{
    size_t n = 0;
    for (auto it = fs::directory_iterator(Dir); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// The walk held after its first deleted file until Go is set (at most 30 s).
// With Window, after each later file until Window's thread has served what
// was queued before: the window then hears of each file before the next.
struct THeldFirstFile {
    TEvent Reached;
    TEvent Go;
    QObject* Window = nullptr;
    std::function<void()> Hook()
    {
        return [this, first = std::make_shared<std::atomic<bool>>(true)] {
            if (first->exchange(false)) {
                Reached.Set();
                Go.WaitFor(30s);
            } else if (Window) {
                QMetaObject::invokeMethod(Window, [] {}, Qt::BlockingQueuedConnection);
            }
        };
    }
};

// A fresh folder on a memory file system when the system has one (a disk's
// journal makes 100,000 folders cost many seconds), else in the temporary folder.
class TMemoryDir {
public:
    TMemoryDir()
    {
        std::string base = "/dev/shm";
        if (::access(base.c_str(), W_OK | X_OK) != 0) base = fs::temp_directory_path().string();
        std::string pattern = base + "/corvane-XXXXXX";
        if (::mkdtemp(pattern.data())) FNative = pattern;
    }
    ~TMemoryDir()
    {
        std::error_code ec;
        if (!FNative.empty()) fs::remove_all(FNative, ec);
    }
    TMemoryDir(const TMemoryDir&) = delete;
    TMemoryDir& operator=(const TMemoryDir&) = delete;
    bool Made() const { return !FNative.empty(); }
    std::string Native(const std::string& Rel) const { return FNative + "/" + Rel; }
    // Rel ("" for the folder itself, which then ends in "\") as a local path text.
    std::string Local(const std::string& Rel) const
    {
        std::string s = FNative + "/" + Rel;
        for (char& c : s) {
            if (c == '/') c = '\\';
        }
        return s;
    }

private:
    std::string FNative;
};

// Scripted boxes that run a hook while the confirmation box is up.
class TConfirmHookPrompts : public TScriptedPrompts {
public:
    // The answer is taken from the base class first, so the hook changes the disk after the
    // question was recorded but before the form sees the reply.
    bool ConfirmOkCancel(const std::string& Text, const std::string& Caption) override
    {
        const bool ok = TScriptedPrompts::ConfirmOkCancel(Text, Caption);
        // A moved-from std::function has an unspecified state, so it is set to null explicitly.
        // Clearing it before the call makes the hook run once and lets it install another.
        if (auto hook = std::move(WhileAsked)) {
            WhileAsked = nullptr;
            hook();
        }
        return ok;
    }
    std::function<void()> WhileAsked;
};

// A save folder "site" beside a folder "outside" that must never be touched,
// the current task saving into "site", and the tool shown over it.
class DelDirTest : public ::testing::Test {
protected:
    DelDirTest()
    {
        fs::create_directories(Native("site"));
        File("outside/secret.txt");
        FTask.FSaveDir = Local("site\\");
        FTask.FFileName = "t.crv";
        AppState().CurTask = &FTask;
        SetPrompts(FPrompts);
    }
    ~DelDirTest() override
    {
        // This body runs before the members are destroyed, so the global state lets go of FTask
        // and the prompts while they still exist.
        SetPrompts(nullptr);
        AppState().CurTask = nullptr;
        AppState().Runner = nullptr;
    }

    // Native gives the path the file system takes and Local the form's own notation for the same
    // place: Native("site/v") and Local("site\\v") are one folder. Mixing them up would test a
    // different name, since a backslash is an ordinary character in a file name here.
    std::string Native(const std::string& Rel) const { return FTmp.Native() + "/" + Rel; }
    std::string Local(const std::string& Rel) const { return FTmp.Path() + Rel; }
    void File(const std::string& Rel)
    {
        fs::create_directories(fs::path(Native(Rel)).parent_path());
        std::ofstream(Native(Rel)) << "x";
    }
    // symlink_status does not follow links, so a link counts as present even if its target is
    // gone.
    bool Exists(const std::string& Rel) const { return fs::symlink_status(Native(Rel)).type() != fs::file_type::not_found; }

    std::vector<std::string> Log() const
    {
        const QString text = FForm.Memo1->toPlainText();
        std::vector<std::string> out;
        if (text.isEmpty()) return out;
        for (const QString& line : text.split('\n')) out.push_back(line.toStdString());
        return out;
    }
    std::string Status() const { return FForm.StatusBar1->currentMessage().toStdString(); }
    // "删除" on Dir with the confirmation box answered; returns once a
    // deletion that started has ended.
    void Delete(const std::string& Dir, bool Confirm = true)
    {
        QSignalSpy ended(&FForm, &TDelDirForm::DeleteEnded);
        StartDelete(Dir, Confirm);
        if (FForm.Deleting()) {
            ASSERT_TRUE(ended.wait(60000)) << Dir;
        }
    }
    // The same without waiting for the deletion.
    void StartDelete(const std::string& Dir, bool Confirm = true)
    {
        FPrompts->Confirms = {Confirm};
        FForm.EditDirName->setText(QString::fromStdString(Dir));
        FForm.Button1->click();
    }
    size_t Confirms() const
    {
        size_t n = 0;
        for (const auto& s : FPrompts->Shown) n += s.Kind == "confirm";
        return n;
    }

    TTempDir FTmp;
    TTask FTask;
    std::shared_ptr<TConfirmHookPrompts> FPrompts = std::make_shared<TConfirmHookPrompts>();
    // Declared last, the form is destroyed first, while the task, the prompts and the temporary
    // directory are still there.
    TDelDirForm FForm;
};

} // namespace

TEST_F(DelDirTest, TheTreeShowsTheFoldersBelowTheSaveFolder)
{
    fs::create_directories(Native("site/a/deep"));
    fs::create_directories(Native("site/b"));
    File("site/file.txt");
    fs::create_symlink(Native("outside"), Native("site/link"));
    FForm.show();
    EXPECT_EQ(FForm.windowTitle().toStdString(), "删除目录");
    EXPECT_EQ(FForm.Button1->text().toStdString(), "删除");
    EXPECT_EQ(FForm.Button3->text().toStdString(), "终止");
    EXPECT_EQ(FForm.Button2->text().toStdString(), "关闭");
    EXPECT_EQ(FForm.Label1->text().toStdString(), "目录名：");
    EXPECT_EQ(FForm.Root(), Local("site\\"));
    QFileSystemModel* model = FForm.Model();
    ASSERT_NE(model, nullptr);
    const QString root = QString::fromStdString(Native("site"));
    // The model reads directories in the background. The spy is attached before fetchMore so that
    // the signal for the load started there is not missed.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    if (model->canFetchMore(model->index(root))) model->fetchMore(model->index(root));
    // Other directories may report as well, so the wait ends when the root's own path turns up
    // among the signals and not at the first signal.
    const auto rootLoaded = [&] {
        for (const QList<QVariant>& args : loaded)
            if (args.value(0).toString() == root) return true;
        return false;
    };
    while (!rootLoaded()) ASSERT_TRUE(loaded.wait(30000));

    // The root itself is not shown; files and links are not either.
    EXPECT_EQ(model->filePath(FForm.ShellTreeView1->rootIndex()), root);
    std::set<std::string> shown;
    const QModelIndex top = FForm.ShellTreeView1->rootIndex();
    for (int r = 0; r < model->rowCount(top); ++r) shown.insert(model->fileName(model->index(r, 0, top)).toStdString());
    EXPECT_EQ(shown, (std::set<std::string>{"a", "b"}));

    FForm.ShellTreeView1->setCurrentIndex(model->index(QString::fromStdString(Native("site/a"))));
    EXPECT_EQ(FForm.EditDirName->text().toStdString(), Local("site\\a"));
    // Clearing the selection must also empty the edit box, or delete would still act on the folder
    // chosen before.
    FForm.ShellTreeView1->setCurrentIndex(QModelIndex());
    EXPECT_EQ(FForm.EditDirName->text().toStdString(), "");
}

TEST_F(DelDirTest, WithoutASaveFolderTheTreeShowsTheProgramFolder)
{
    struct Case {
        TTask* task;
        std::string saveDir;
        std::string root;
    } cases[] = {
        {&FTask, Local("site\\"), Local("site\\")},
        {&FTask, "", ProgramFolder()},
        {nullptr, "", ProgramFolder()},
    };
    // Hiding and showing the same form again makes it work out its root anew. An empty save folder
    // and a null task both lead to the program folder.
    for (const auto& c : cases) {
        FTask.FSaveDir = c.saveDir;
        AppState().CurTask = c.task;
        FForm.show();
        EXPECT_EQ(FForm.Root(), c.root) << c.saveDir;
        FForm.hide();
    }
}

TEST_F(DelDirTest, DeletesTheFolderAndOnlyTheLinkThatPointsOutside)
{
    // The folder mixes a plain file, a link to a file, a link to a directory and a real
    // subdirectory. Both links point to places that must survive, so the walk has to remove the
    // links themselves and not enter them.
    File("site/v/f.txt");
    fs::create_symlink(Native("outside/secret.txt"), Native("site/v/link"));
    fs::create_symlink(Native("outside"), Native("site/v/dirlink"));
    File("site/v/sub/g.txt");
    File("site/keep.txt");
    FForm.show();
    Delete(Local("site\\v"));

    ASSERT_EQ(FPrompts->Shown.size(), 1u);
    EXPECT_EQ(FPrompts->Shown[0].Kind, "confirm");
    EXPECT_EQ(FPrompts->Shown[0].Text, "将删除目录." + Local("site\\v"));
    EXPECT_EQ(FPrompts->Shown[0].Caption, "Look");
    // A directory can be removed once it is empty, so sub is logged before v. The directory link
    // gets no line, as it is not removed as a directory.
    const std::vector<std::string> log = {"RemoveDir " + Local("site\\v\\sub") + " ok",
                                          "RemoveDir " + Local("site\\v") + " ok"};
    EXPECT_EQ(Log(), log);
    // The status bar keeps the last file reported. That is g.txt, which shows that the entries
    // directly in v are handled before sub is entered.
    EXPECT_EQ(Status(), "已删除" + Local("site\\v\\sub\\g.txt"));
    EXPECT_FALSE(Exists("site/v"));
    EXPECT_TRUE(Exists("site/keep.txt"));
    EXPECT_TRUE(Exists("outside/secret.txt"));
    EXPECT_TRUE(FForm.Button1->isEnabled());
    EXPECT_FALSE(FForm.Deleting());
}

TEST_F(DelDirTest, RefusesTheRootAndFoldersOutsideIt)
{
    File("site/v/f.txt");
    File("other/f.txt");
    fs::create_symlink(Native("outside"), Native("site/link"));
    FForm.show();
    // The root and anything outside it share one message. Dots are resolved before the comparison:
    // site\v\.. comes out as the root itself, and site\..\other as a sibling of it, though both
    // texts start with the root.
    const std::string outsideRoot = "只能删除" + Local("site\\") + "之内的目录.";
    struct Case {
        std::string dir;
        std::string message;
    } cases[] = {
        {"", kNoName},
        {Local("site\\"), outsideRoot},
        {Local("site"), outsideRoot},
        {Local("site\\v\\.."), outsideRoot},
        {Local("site\\..\\other"), outsideRoot},
        {Local("other"), outsideRoot},
        {FTmp.Path(), outsideRoot},
        // Reached through a link: refused by the walk itself, after the box.
        {Local("site\\link"), outsideRoot},
    };
    for (const auto& c : cases) {
        FPrompts->Shown.clear();
        Delete(c.dir);
        // Messages() leaves out the confirmation entries, so the link case can match a single
        // message even though the box came up first.
        EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{c.message}) << c.dir;
    }
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(Exists("site/v/f.txt"));
    EXPECT_TRUE(Exists("other/f.txt"));
    EXPECT_TRUE(Exists("site/link"));
    EXPECT_TRUE(Exists("outside/secret.txt"));
}

TEST_F(DelDirTest, CancelInTheConfirmationBoxChangesNothing)
{
    File("site/v/f.txt");
    FForm.show();
    Delete(Local("site\\v"), false);
    EXPECT_EQ(Confirms(), 1u);
    EXPECT_TRUE(Exists("site/v/f.txt"));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Status(), "");
}

TEST_F(DelDirTest, AMissingFolderDeletesAndLogsNothing)
{
    FForm.show();
    Delete(Local("site\\gone"));
    // A missing folder is still asked about and then passes without a message, unlike one that
    // appears while the box is up.
    EXPECT_EQ(Confirms(), 1u);
    EXPECT_TRUE(FPrompts->Messages().empty());
    EXPECT_TRUE(Log().empty());
}

// "终止" and "关闭" pressed while the first file is being reported: no further
// file is deleted and no directory removed; "删除" is disabled meanwhile and
// a second deletion does not start.
TEST_F(DelDirTest, StopAndCloseEndARunningDeletion)
{
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "关闭" : "终止");
        fs::remove_all(Native("site/v"));
        File("site/v/a.txt");
        File("site/v/b.txt");
        File("site/v/sub/c.txt");
        FForm.Memo1->clear();
        FForm.show();
        THeldFirstFile held;
        FForm.AfterFileReported = held.Hook();
        QSignalSpy ended(&FForm, &TDelDirForm::DeleteEnded);
        FPrompts->Shown.clear();
        StartDelete(Local("site\\v"));
        ASSERT_TRUE(ServeUntil(held.Reached));
        EXPECT_FALSE(FForm.Button1->isEnabled());
        EXPECT_TRUE(FForm.Deleting());
        FForm.Button1Click();
        (close ? FForm.Button2 : FForm.Button3)->click();
        held.Go.Set();
        ASSERT_TRUE(ended.wait(60000));
        EXPECT_EQ(Confirms(), 1u);
        EXPECT_FALSE(Exists("site/v/a.txt"));
        EXPECT_TRUE(Exists("site/v/b.txt"));
        EXPECT_TRUE(Exists("site/v/sub/c.txt"));
        EXPECT_TRUE(Log().empty());
        EXPECT_EQ(Status(), "已删除" + Local("site\\v\\a.txt"));
        EXPECT_TRUE(FForm.Button1->isEnabled());
        EXPECT_FALSE(FForm.Deleting());
        EXPECT_EQ(FForm.isVisible(), !close);
    }
}

// The walk runs beside the window: over a tree of many empty folders (no file
// to report) the window still takes "终止", which ends the walk at once.
TEST_F(DelDirTest, StopEndsAWalkOverManyEmptyFoldersAtOnce)
{
    constexpr int kFolders = 100000;
    const TMemoryDir site;
    ASSERT_TRUE(site.Made());
    MakeEmptyFolders(site.Native("v"), kFolders);
    FTask.FSaveDir = site.Local("");
    FForm.show();
    QSignalSpy ended(&FForm, &TDelDirForm::DeleteEnded);
    StartDelete(site.Local("v"));
    ASSERT_TRUE(FForm.Deleting());
    // Once the window has shown the first folder removed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FForm.Memo1->toPlainText().isEmpty(); }, 60000));
    std::chrono::steady_clock::time_point endedAt;
    QObject::connect(&FForm, &TDelDirForm::DeleteEnded, [&] { endedAt = std::chrono::steady_clock::now(); });
    const auto stopped = std::chrono::steady_clock::now();
    FForm.Button3->click();
    ASSERT_TRUE(ended.wait(60000));
    // Within a second on a quiet machine; the margin is for the sanitizers.
    EXPECT_LT(endedAt - stopped, 5s);
    EXPECT_GT(Entries(site.Native("v")), size_t{kFolders / 2});
    EXPECT_EQ(Log().front(), "RemoveDir " + site.Local("v/d00000") + " ok");
    EXPECT_TRUE(FForm.Button1->isEnabled());
}

// A folder that cannot be removed says why in its line.
TEST_F(DelDirTest, AFolderThatIsNotRemovedSaysWhy)
{
    File("site/v/a.txt");
    fs::create_directories(Native("site/v/p"));
    ASSERT_EQ(::mkfifo(Native("site/v/p/fifo").c_str(), 0600), 0);
    FForm.show();
    Delete(Local("site\\v"));
    const std::vector<std::string> log = {"RemoveDir " + Local("site\\v\\p") + " fail (Directory not empty)",
                                          "RemoveDir " + Local("site\\v") + " fail (Directory not empty)"};
    EXPECT_EQ(Log(), log);
    EXPECT_FALSE(Exists("site/v/a.txt"));
}

// The walk ends where it finds a folder moved away, and says so.
TEST_F(DelDirTest, AFolderMovedDuringTheDeletionEndsIt)
{
    File("site/v/a/f1.txt");
    File("site/v/a/f2.txt");
    File("site/v/z.txt");
    FForm.show();
    THeldFirstFile held;
    FForm.AfterFileReported = held.Hook();
    QSignalSpy ended(&FForm, &TDelDirForm::DeleteEnded);
    StartDelete(Local("site\\v"));
    ASSERT_TRUE(ServeUntil(held.Reached));
    fs::rename(Native("site/v/a"), Native("outside/a"));
    held.Go.Set();
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{"删除时有目录被移动或改名,删除已经终止."});
    EXPECT_TRUE(Exists("outside/a"));
    EXPECT_TRUE(Exists("site/v/z.txt"));
    EXPECT_TRUE(Log().empty());
}

TEST_F(DelDirTest, RefusesAFolderTheActiveRunWritesInto)
{
    File("site/v/f.txt");
    File("site/other/f.txt");
    FForm.show();
    // The run's task saves into site\other\, inside the tree shown.
    TTask running;
    TTaskItem start = ZeroItem();
    start.Url.Set("http://127.0.0.1:1/index.htm");
    start.Status = isSaved;
    start.OwnBase = 1;
    running.AddUrl(start);
    running.FSaveDir = Local("site\\other\\");
    running.FFileName = "t.crv";
    // The form was shown before this switch, so its root is still site\. Otherwise site\v would be
    // refused as lying outside the new task's folder.
    AppState().CurTask = &running;
    TRecordingReports reports;
    // Declared after the task and the reports it works with, the runner is destroyed before them.
    TRunner runner;
    AppState().Runner = &runner;
    // A run without parsing waits at the end of its table until Stop.
    ASSERT_TRUE(runner.StartRun(running, reports, TRunKind::Test, 1));

    // The check covers the run's save folder and paths below it. site\other\f does not exist on
    // disk and is refused all the same, so the decision rests on the path; the sibling site\v may
    // go.
    struct Case {
        std::string dir;
        bool refused;
    } cases[] = {
        {Local("site\\other"), true},
        {Local("site\\other\\f"), true},
        {Local("site\\v"), false},
    };
    for (const auto& c : cases) {
        FPrompts->Shown.clear();
        Delete(c.dir);
        EXPECT_EQ(FPrompts->Messages(), c.refused ? std::vector<std::string>{kRunWrites} : std::vector<std::string>{})
            << c.dir;
        // This refusal comes before the box, so the user is not asked to confirm something that
        // cannot be done.
        EXPECT_EQ(Confirms(), c.refused ? 0u : 1u) << c.dir;
    }
    EXPECT_TRUE(Exists("site/other/f.txt"));
    EXPECT_FALSE(Exists("site/v"));

    // Once the run has ended the folder can go.
    runner.Stop();
    // The deletion below has to wait for the run's end, because the folder stays refused while the
    // run is active.
    ASSERT_TRUE(runner.WaitEnded(60s)) << reports.Dump();
    FPrompts->Shown.clear();
    Delete(Local("site\\other"));
    EXPECT_TRUE(FPrompts->Messages().empty());
    EXPECT_FALSE(Exists("site/other"));
}

// Local path texts put "\\" between levels: a folder named a\b would read as
// the folder b inside a. Neither it nor a folder below it can be chosen.
TEST_F(DelDirTest, AFolderWhoseNameHoldsABackslashCannotBeChosen)
{
    // In these literals a\\b is one folder whose name contains a backslash, while a/b is two
    // levels. Both would give the same text, site\a\b, in the edit box.
    File("site/a\\b/f.txt");
    File("site/a\\b/c/g.txt");
    File("site/a/b/h.txt"); // the folder that the text "a\b" names
    FForm.show();
    QFileSystemModel* model = FForm.Model();
    ASSERT_NE(model, nullptr);
    for (const char* rel : {"site/a\\b", "site/a\\b/c"}) {
        FPrompts->Shown.clear();
        // The filler text shows that a refused choice clears the box; an older path left there
        // could be deleted by mistake.
        FForm.EditDirName->setText("x");
        const QModelIndex folder = model->index(QString::fromStdString(Native(rel)));
        ASSERT_TRUE(folder.isValid()) << rel;
        FForm.ShellTreeView1->setCurrentIndex(folder);
        EXPECT_EQ(FForm.EditDirName->text().toStdString(), "") << rel;
        EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{kSeparatorInName}) << rel;
    }
    FPrompts->Shown.clear();
    // The real two-level folder must still be selectable, so the refusal has to look at the folder
    // names and not at the finished text.
    FForm.ShellTreeView1->setCurrentIndex(model->index(QString::fromStdString(Native("site/a/b"))));
    EXPECT_EQ(FForm.EditDirName->text().toStdString(), Local("site\\a\\b"));
    EXPECT_TRUE(FPrompts->Messages().empty());
    EXPECT_TRUE(Exists("site/a\\b/f.txt"));
    EXPECT_TRUE(Exists("site/a\\b/c/g.txt"));
    EXPECT_TRUE(Exists("site/a/b/h.txt"));
}

// The box lets other work run: a folder put in the confirmed one's place
// meanwhile, or one made where there was none, is not deleted.
TEST_F(DelDirTest, OnlyTheFolderConfirmedIsDeleted)
{
    struct Case {
        const char* Name;
        bool ThereWhenAsked;
    };
    for (const Case& c : {Case{"replaced while asked", true}, Case{"made while asked", false}}) {
        SCOPED_TRACE(c.Name);
        // The first case leaves v and w behind, and the second needs v to be absent when the box
        // comes up.
        fs::remove_all(Native("site"));
        fs::create_directories(Native("site"));
        if (c.ThereWhenAsked) File("site/v/old.txt");
        FForm.show();
        FPrompts->Shown.clear();
        FForm.Memo1->clear();
        // In the first case v is moved to w and a new v is made, so the path is unchanged but
        // names another folder. In the second, v did not exist when asked about. Comparing paths
        // alone would catch neither.
        FPrompts->WhileAsked = [&] {
            if (c.ThereWhenAsked) fs::rename(Native("site/v"), Native("site/w"));
            File("site/v/new.txt");
        };
        Delete(Local("site\\v"));
        EXPECT_EQ(Confirms(), 1u);
        EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{kChanged});
        EXPECT_TRUE(Exists("site/v/new.txt"));
        // The folder that was confirmed is not followed to its new name either: its file remains
        // under w.
        if (c.ThereWhenAsked) {
            EXPECT_TRUE(Exists("site/w/old.txt"));
        }
        EXPECT_TRUE(Log().empty());
        // An empty status shows that the change was noticed before the first file was deleted, not
        // partway through.
        EXPECT_EQ(Status(), "");
    }
}

// A run started while the deletion runs that saves into the folder ends the
// deletion once the window next hears from the walk (here: after the next
// file), with the message of a refusal.
TEST_F(DelDirTest, ARunStartedIntoTheFolderDuringTheDeletionEndsIt)
{
    File("site/v/a.txt");
    File("site/v/b.txt");
    File("site/v/c.txt");
    File("site/v/sub/d.txt");
    FForm.show();
    TTask running;
    TTaskItem start = ZeroItem();
    start.Url.Set("http://127.0.0.1:1/index.htm");
    start.Status = isSaved;
    start.OwnBase = 1;
    running.AddUrl(start);
    running.FSaveDir = Local("site\\v\\");
    running.FFileName = "t.crv";
    TRecordingReports reports;
    TRunner runner;
    AppState().Runner = &runner;
    THeldFirstFile held;
    held.Window = &FForm;
    FForm.AfterFileReported = held.Hook();
    QSignalSpy ended(&FForm, &TDelDirForm::DeleteEnded);
    StartDelete(Local("site\\v"));
    ASSERT_TRUE(ServeUntil(held.Reached));
    // What New or Open and then Run do from the main window.
    AppState().CurTask = &running;
    ASSERT_TRUE(runner.StartRun(running, reports, TRunKind::Test, 1));
    held.Go.Set();
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_FALSE(Exists("site/v/a.txt"));
    EXPECT_FALSE(Exists("site/v/b.txt"));
    EXPECT_TRUE(Exists("site/v/c.txt"));
    EXPECT_TRUE(Exists("site/v/sub/d.txt"));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{kRunWrites});
    EXPECT_TRUE(FForm.Button1->isEnabled());
    runner.Stop();
    ASSERT_TRUE(runner.WaitEnded(60s)) << reports.Dump();
}

// The main window tells the tool before it starts a run (RunStarting): a
// deletion in the run's folder ends there and then, so it removes none of
// the files that the run is about to save.
TEST_F(DelDirTest, ARunAboutToStartIntoTheFolderEndsTheDeletionFirst)
{
    File("site/v/a.txt");
    File("site/v/b.txt");
    File("site/v/c.txt");
    FForm.show();
    THeldFirstFile held;
    held.Window = &FForm;
    FForm.AfterFileReported = held.Hook();
    QSignalSpy ended(&FForm, &TDelDirForm::DeleteEnded);
    StartDelete(Local("site\\v"));
    ASSERT_TRUE(ServeUntil(held.Reached));
    // The walk is held after its first file; it goes on once the stop is asked.
    std::thread go([&] {
        while (!FForm.StopDelete.load()) std::this_thread::sleep_for(1ms);
        held.Go.Set();
    });
    FForm.RunStarting(Local("site\\"));
    go.join();
    EXPECT_TRUE(Exists("site/v/b.txt"));
    EXPECT_TRUE(Exists("site/v/c.txt"));
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{kRunWrites});
    EXPECT_TRUE(FForm.Button1->isEnabled());
}

// A run into another folder leaves the deletion alone.
TEST_F(DelDirTest, ARunIntoAnotherFolderLeavesTheDeletion)
{
    File("site/v/a.txt");
    File("site/w/b.txt");
    FForm.show();
    QSignalSpy ended(&FForm, &TDelDirForm::DeleteEnded);
    StartDelete(Local("site\\v"));
    FForm.RunStarting(Local("site\\w\\"));
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_FALSE(Exists("site/v/a.txt"));
    EXPECT_TRUE(Exists("site/w/b.txt"));
    EXPECT_TRUE(FPrompts->Messages().empty());
}

// Closing the main window during a deletion ends the walk before the window
// goes: nothing is deleted after it has closed.
class DelDirWithMainWindow : public WindowFixture {};

TEST_F(DelDirWithMainWindow, ClosingTheMainWindowEndsTheWalk)
{
    constexpr int kFiles = 20000;
    const TMemoryDir site;
    ASSERT_TRUE(site.Made());
    const std::string dir = site.Native("v");
    fs::create_directories(dir);
    char name[16];
    for (int i = 0; i < kFiles; ++i) {
        std::snprintf(name, sizeof name, "/f%05d", i);
        std::ofstream(dir + name) << "x";
    }
    TTask task;
    task.FSaveDir = site.Local("");
    AppState().CurTask = &task;
    DelDirForm->show();
    THeldFirstFile held;
    DelDirForm->AfterFileReported = held.Hook();
    FPrompts->Confirms = {true};
    DelDirForm->EditDirName->setText(QString::fromStdString(site.Local("v")));
    DelDirForm->Button1->click();
    ASSERT_TRUE(ServeUntil(held.Reached));
    QSignalSpy closed(FForm.get(), &TForm1::Closed);
    FForm->show();
    held.Go.Set();
    FForm->close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(DelDirForm->Deleting());
    const size_t left = Entries(dir);
    EXPECT_GT(left, size_t{kFiles / 2});
    QTest::qWait(200);
    EXPECT_EQ(Entries(dir), left);
    AppState().CurTask = nullptr;
}
