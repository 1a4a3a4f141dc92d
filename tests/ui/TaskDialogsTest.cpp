/*
 * Tests the download dialog and the directory filter dialog by typing into their widgets and
 * clicking their buttons. A modal run blocks its caller, so each answer is queued on a zero timer
 * beforehand and fires inside the dialog's own event loop. One fixture installs scripted prompts,
 * so message boxes and file dialogs are answered from queues and recorded. The other sets the
 * global dialog pointers to its own members and compares the list on screen with the task's
 * entries, both read into the same kind of pairs.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ModalAnswer.h"
#include "ScriptedPrompts.h"
#include "platform/FileSys.h"
#include "task/Task.h"
#include "tests/support/TempDir.h"
#include "ui/AppState.h"
#include "ui/ConfirmDlgUnit.h"
#include "ui/ConfirmFilterDlgUnit.h"
#include "ui/DirInputDlgUnit.h"
#include "ui/UserPrompts.h"

namespace {

using TMarks = std::vector<std::pair<std::string, bool>>;

// Pairs each directory of the task with its mark, in index order, so that comparing two results
// checks order and marks together.
TMarks Marks(const TTask& Task)
{
    TMarks out;
    for (int32_t i = 0; i < Task.GetDirCount(); ++i) out.emplace_back(Task.GetDir(i), Task.GetDirChecked(i));
    return out;
}

// Gives the list in the same form as Marks, which lets a test hold the screen and the task against
// one expected value. A state other than Qt::Checked counts as false.
TMarks Items(const QListWidget& List)
{
    TMarks out;
    for (int i = 0; i < List.count(); ++i)
        out.emplace_back(List.item(i)->text().toStdString(), List.item(i)->checkState() == Qt::Checked);
    return out;
}

// Members are constructed before the constructor's body and destroyed after the destructor's, so
// FPrompts exists when it is installed and is withdrawn while it is still held here.
class ConfirmDlgTest : public ::testing::Test {
protected:
    ConfirmDlgTest() { SetPrompts(FPrompts); }
    ~ConfirmDlgTest() override { SetPrompts(nullptr); }

    std::shared_ptr<TScriptedPrompts> FPrompts = std::make_shared<TScriptedPrompts>();
    TTempDir FDir;
    TConfirmDlg FDlg;
};

// A task whose start page lies in s\, with three candidate directories
// outside it, and the two dialogs of the confirmation in their globals.
class ConfirmFilterTest : public ::testing::Test {
protected:
    ConfirmFilterTest()
    {
        TTaskItem start = ZeroItem();
        start.Url.Set("http://h/s/index.htm");
        start.OwnBase = 1;
        FTask.AddUrl(start);
        for (const char* url : {"http://h/a/x.htm", "http://h/b/x.htm", "http://h/c/x.htm"})
            FTask.AddCandidateDir(url, "http://h/s/index.htm");
        // The globals point at members of this fixture, so the destructor has to clear them before
        // those members go.
        DirInputDlg = &FDirInput;
        ConfirmFilterDlg = &FDlg;
    }
    ~ConfirmFilterTest() override
    {
        // CurTask is cleared as well because a test may have set it to FTask, which dies with the
        // fixture.
        DirInputDlg = nullptr;
        ConfirmFilterDlg = nullptr;
        AppState().CurTask = nullptr;
    }

    // Runs the confirmation; Answer works the shown dialog.
    void Confirm(std::function<void()> Answer)
    {
        // Queued before ConfirmDirs, which returns once the dialog is closed. A dialog the answer
        // leaves open is rejected, so a failed step ends the run instead of blocking it.
        QTimer::singleShot(0, &FDlg, [this, Answer] {
            Answer();
            if (FDlg.isVisible()) FDlg.reject();
        });
        FDlg.ConfirmDirs(FTask);
    }
    // "手动添加" with the directory dialog answered: Text typed, then OK or Cancel.
    void AddByHand(const std::string& Text, bool Ok)
    {
        // The click on BitBtn3 opens the directory dialog and comes back after that one is closed,
        // so its answer has to be queued first. Inside Confirm this is a second event loop nested
        // in that of FDlg.
        QTimer::singleShot(0, &FDirInput, [this, Text, Ok] {
            FDirInput.EditDir->setText(QString::fromStdString(Text));
            (Ok ? FDirInput.BitBtn1 : FDirInput.BitBtn2)->click();
        });
        FDlg.BitBtn3->click();
    }

    TTask FTask;
    TDirInputDlg FDirInput;
    TConfirmFilterDlg FDlg;
};

} // namespace

TEST_F(ConfirmDlgTest, BrowseWritesTheChosenPathAndACancelledBrowseKeepsTheText)
{
    FDlg.EditFilename->setText("\\usr\\bin\\h.crv");
    FDlg.SaveDialogFileName = "h.crv";
    // One answer for each browse: the first is cancelled, the second yields a path.
    FPrompts->Files = {std::nullopt, std::string("\\home\\u\\sites\\h2.crv")};

    FDlg.Button1->click();
    EXPECT_EQ(FDlg.EditFilename->text().toStdString(), "\\usr\\bin\\h.crv");
    FDlg.Button1->click();
    EXPECT_EQ(FDlg.EditFilename->text().toStdString(), "\\home\\u\\sites\\h2.crv");

    // An assertion that ends the test, since the lines after it index into Shown.
    ASSERT_EQ(FPrompts->Shown.size(), 2u);
    EXPECT_EQ(FPrompts->Shown[0].Kind, "save");
    EXPECT_EQ(FPrompts->Shown[0].Caption, "h.crv"); // the proposed file name
}

TEST_F(ConfirmDlgTest, DownloadAcceptsAndCancelRejectsWithTheTextsAsTyped)
{
    EXPECT_EQ(FDlg.windowTitle().toStdString(), "：");
    EXPECT_EQ(FDlg.Button1->text().toStdString(), ". . .");
    EXPECT_EQ(FDlg.BitBtn2->text().toStdString(), "下载网站");
    EXPECT_EQ(FDlg.BitBtn1->text().toStdString(), "取消");
    struct Case {
        QPushButton* button;
        int result;
    } cases[] = {{FDlg.BitBtn2, QDialog::Accepted}, {FDlg.BitBtn1, QDialog::Rejected}};
    // Both passes use the same dialog, so the texts are set again each time; the first pass leaves
    // the edited address behind.
    for (const auto& c : cases) {
        FDlg.EditUrl->setText("http://h/");
        // The download button checks the file's folder, so the name lies in the temporary
        // directory, where accepting can succeed.
        FDlg.EditFilename->setText(QString::fromStdString(FDir.Path() + "h.crv"));
        const int result = ExecAnswered(FDlg, [&] {
            EXPECT_EQ(FDlg.EditUrl->text().toStdString(), "http://h/") << "the caller's text is shown";
            FDlg.EditUrl->setText("http://h/other.htm");
            c.button->click();
        });
        EXPECT_EQ(result, c.result);
        // The edited address is expected after Cancel too: rejecting does not bring the caller's
        // text back.
        EXPECT_EQ(FDlg.EditUrl->text().toStdString(), "http://h/other.htm");
    }
}

// "下载网站" with a task file no save could write: the message names the
// folder and why, and the dialog stays open for another name. Each folder
// here cannot be written by root either (a folder below a file, one in /proc).
TEST_F(ConfirmDlgTest, DownloadRefusesATaskFileNoSaveCouldWrite)
{
    // A plain file and a directory to build the refused names on: file\site.crv would need file to
    // be a folder, while sub is a folder where a file name is wanted.
    WriteFileReplacing(FDir.Path() + "file", "x");
    (void)CreateDir(FDir.Path() + "sub");
    struct Case {
        std::string Typed;
        std::string Message;
    } cases[] = {
        {"", "任务保存地址是空的，请输入任务文件的名字。"},
        {"   ", "任务保存地址是空的，请输入任务文件的名字。"},
        {FDir.Path(), "任务保存地址" + FDir.Path() + "是一个目录，请在后面加上任务文件的名字。"},
        {FDir.Path() + "sub", "任务保存地址" + FDir.Path() + "sub是一个目录，请在后面加上任务文件的名字。"},
        {FDir.Path() + "sub\\..", "任务保存地址" + FDir.Path() + "sub\\..是一个目录，请在后面加上任务文件的名字。"},
        {FDir.Path() + "file\\site.crv", "无法在目录" + FDir.Path() + "file\\中保存任务文件: Not a directory"},
        {FDir.Path() + "file\\a\\b\\site.crv", "无法在目录" + FDir.Path() + "file\\a\\b\\中保存任务文件: Not a directory"},
        {"\\proc\\corvane-none\\site.crv", "无法在目录\\proc\\corvane-none\\中保存任务文件: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed);
        // Emptied for each case, so the comparison with a one-element vector also catches a
        // message left out or shown twice.
        FPrompts->Shown.clear();
        FDlg.EditFilename->setText(QString::fromStdString(c.Typed));
        bool openAfterClick = false;
        const int result = ExecAnswered(FDlg, [&] {
            FDlg.BitBtn2->click();
            // Noted inside the event loop, because ExecAnswered then rejects a dialog still open.
            // The Rejected result alone could not tell a refusal from a dialog that closed itself.
            openAfterClick = FDlg.isVisible();
        });
        EXPECT_TRUE(openAfterClick);
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(FPrompts->Messages(), std::vector<std::string>{c.Message});
        EXPECT_EQ(FDlg.EditFilename->text().toStdString(), c.Typed) << "the name stays for correction";
    }
    EXPECT_FALSE(DirectoryExists("\\proc\\corvane-none\\"));

    // Typed with "/", a name in a missing folder: the folder is made, as the
    // save would make it, and the name taken in the local form.
    FPrompts->Shown.clear();
    std::string typed = FDir.Path() + "new\\deeper\\site.crv";
    // The whole path is turned round, the temporary directory's part included, so
    // new\deeper\site.crv is typed as new/deeper/site.crv; TaskFilePath must give the backslashes
    // back.
    for (char& ch : typed)
        if (ch == '\\') ch = '/';
    FDlg.EditFilename->setText(QString::fromStdString(typed));
    const int result = ExecAnswered(FDlg, [&] { FDlg.BitBtn2->click(); });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(FPrompts->Messages().empty());
    EXPECT_EQ(FDlg.TaskFilePath(), FDir.Path() + "new\\deeper\\site.crv");
    EXPECT_TRUE(DirectoryExists(FDir.Path() + "new\\deeper\\"));
    EXPECT_FALSE(FileExists(FDir.Path() + "new\\deeper\\site.crv")) << "nothing is saved yet";
}

// A folder whose permission bits forbid writing refuses every user but root,
// which they do not bind: for root the probe finds it writable, as the save would.
TEST_F(ConfirmDlgTest, DownloadRefusesAReadOnlyFolderForAUserThatCannotWriteIt)
{
    (void)CreateDir(FDir.Path() + "ro");
    // Mode 0555 lets everyone read and enter the folder and nobody write to it. chmod is a system
    // call, so it gets the native form of the path.
    ASSERT_EQ(::chmod((FDir.Native() + "/ro").c_str(), 0555), 0);
    FDlg.EditFilename->setText(QString::fromStdString(FDir.Path() + "ro\\site.crv"));
    // The mode is put back right after the dialog ends, ahead of the checks and the skip, so no
    // way out of the test leaves the folder read-only.
    const int result = ExecAnswered(FDlg, [&] { FDlg.BitBtn2->click(); });
    (void)::chmod((FDir.Native() + "/ro").c_str(), 0755);
    if (::geteuid() == 0) {
        EXPECT_EQ(result, QDialog::Accepted);
        // The skip returns from the test, so root has its own expectation checked above and does
        // not reach the refusal below.
        GTEST_SKIP() << "root writes a mode-0555 folder: the refusal is for other users";
    }
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(FPrompts->Messages(),
              std::vector<std::string>{"无法在目录" + FDir.Path() + "ro\\中保存任务文件: Permission denied"});
}

TEST_F(ConfirmFilterTest, TheDialogAndItsNote)
{
    EXPECT_EQ(FDlg.windowTitle().toStdString(), "ConfirmFilterDlg");
    EXPECT_EQ(FDlg.BitBtn3->text().toStdString(), "手动添加");
    EXPECT_TRUE(FDlg.Memo1->isReadOnly());
    EXPECT_EQ(FDlg.Memo1->toPlainText().toStdString(),
              "说明：\n  左面列出的是主页包含链接所\n在的的目录，请选择需要下载的\n目录。注：主页所在的目录是一\n定会下载的，无需选择。");
    EXPECT_EQ(FDirInput.windowTitle().toStdString(), "DirInputDlg");
    EXPECT_EQ(FDirInput.EditDir->text().toStdString(), "");
}

TEST_F(ConfirmFilterTest, OkStoresTheTicksAndCancelKeepsTheMarks)
{
    Confirm([&] {
        const TMarks shown = {{"a\\", false}, {"b\\", false}, {"c\\", false}};
        EXPECT_EQ(Items(*FDlg.ListView1), shown);
        FDlg.ListView1->item(1)->setCheckState(Qt::Checked);
        FDlg.BitBtn1->click();
    });
    const TMarks second = {{"a\\", false}, {"b\\", true}, {"c\\", false}};
    EXPECT_EQ(Marks(FTask), second);

    // The list is built afresh from the marks; Cancel writes none back.
    Confirm([&] {
        EXPECT_EQ(Items(*FDlg.ListView1), second);
        FDlg.ListView1->item(0)->setCheckState(Qt::Checked);
        FDlg.ListView1->item(1)->setCheckState(Qt::Unchecked);
        FDlg.BitBtn2->click();
    });
    EXPECT_EQ(Marks(FTask), second);
    // Closing the window counts as Cancel: the marks stay.
    Confirm([&] { FDlg.close(); });
    EXPECT_EQ(Marks(FTask), second);
}

TEST_F(ConfirmFilterTest, DirectoriesAddedByHand)
{
    Confirm([&] {
        struct Case {
            const char* text;
            bool ok;
            TMarks items; // the list afterwards
        } cases[] = {
            {"news\\2003\\", true, {{"a\\", false}, {"b\\", false}, {"c\\", false}, {"news\\2003\\", true}}},
            // The same again, a directory under the start page's, an empty
            // text, Cancel: nothing is added.
            {"news\\2003\\", true, {{"a\\", false}, {"b\\", false}, {"c\\", false}, {"news\\2003\\", true}}},
            {"s\\sub\\", true, {{"a\\", false}, {"b\\", false}, {"c\\", false}, {"news\\2003\\", true}}},
            {"", true, {{"a\\", false}, {"b\\", false}, {"c\\", false}, {"news\\2003\\", true}}},
            {"old\\", false, {{"a\\", false}, {"b\\", false}, {"c\\", false}, {"news\\2003\\", true}}},
            {"old\\", true,
             {{"a\\", false}, {"b\\", false}, {"c\\", false}, {"news\\2003\\", true}, {"old\\", true}}},
        };
        for (const auto& c : cases) {
            AddByHand(c.text, c.ok);
            EXPECT_EQ(Items(*FDlg.ListView1), c.items) << c.text << (c.ok ? " OK" : " Cancel");
            // Checked while the confirmation is still open: an added directory enters the task at
            // once, ticked, without waiting for OK. That is why a later Cancel does not remove it.
            EXPECT_EQ(Marks(FTask), c.items) << "the task has every item's entry";
        }
        // The new entries stay with what is ticked on OK.
        FDlg.ListView1->item(4)->setCheckState(Qt::Unchecked);
        FDlg.BitBtn1->click();
    });
    const TMarks afterOk = {{"a\\", false}, {"b\\", false}, {"c\\", false}, {"news\\2003\\", true}, {"old\\", false}};
    EXPECT_EQ(Marks(FTask), afterOk);

    // Added by hand and then Cancel: the entry stays, marked.
    Confirm([&] {
        AddByHand("more\\", true);
        FDlg.BitBtn2->click();
    });
    ASSERT_EQ(FTask.GetDirCount(), 6);
    EXPECT_EQ(FTask.GetDir(5), "more\\");
    EXPECT_TRUE(FTask.GetDirChecked(5));
    // The directory dialog keeps its text between uses.
    EXPECT_EQ(FDirInput.EditDir->text().toStdString(), "more\\");
    // The entry also takes effect as a filter: a page in /more/ is now allowed from the start
    // page.
    EXPECT_TRUE(FTask.DirAllowed("http://h/more/x.htm", "http://h/s/index.htm"));
}

TEST_F(ConfirmFilterTest, AddByHandOutsideAConfirmationUsesTheCurrentTask)
{
    // No current task: the directory dialog is not even shown.
    bool asked = false;
    // If the directory dialog did open, this would run in its event loop, note the fact and close
    // it, so the test fails instead of blocking.
    QTimer::singleShot(0, &FDirInput, [&] {
        if (FDirInput.isVisible()) {
            asked = true;
            FDirInput.reject();
        }
    });
    FDlg.BitBtn3Click();
    // Lets the timer fire now, with no dialog shown. Left pending, it would go off during
    // AddByHand below and reject the dialog meant to be answered there.
    QCoreApplication::processEvents();
    EXPECT_FALSE(asked);
    EXPECT_EQ(FTask.GetDirCount(), 3);

    AppState().CurTask = &FTask;
    AddByHand("z\\", true);
    EXPECT_EQ(FTask.GetDirCount(), 4);
    EXPECT_EQ(FTask.GetDir(3), "z\\");
    EXPECT_TRUE(FTask.GetDirChecked(3));
}

TEST_F(ConfirmFilterTest, AnEmptyFilterShowsAnEmptyList)
{
    TTask empty;
    QTimer::singleShot(0, &FDlg, [&] {
        EXPECT_EQ(FDlg.ListView1->count(), 0);
        FDlg.BitBtn1->click();
    });
    // A task without directories still gets its dialog, and OK on the empty list adds no entry.
    FDlg.ConfirmDirs(empty);
    EXPECT_EQ(empty.GetDirCount(), 0);
}
