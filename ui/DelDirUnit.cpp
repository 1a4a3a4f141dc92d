#include "ui/DelDirUnit.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "run/TaskRun.h"
#include "platform/DirTree.h"
#include "platform/FileSys.h"
#include "platform/LocalPath.h"
#include "platform/ProgramDir.h"
#include "task/Task.h"
#include "ui/AppState.h"
#include "ui/UserPrompts.h"

TDelDirForm* DelDirForm = nullptr;

namespace {

QString Q(const std::string& Text)
{
    return QString::fromStdString(Text);
}

const char kMsgRunWrites[] = "正在运行的任务向这个目录保存文件,请先停止任务.";
// Local path texts put "\" between levels: a folder whose name holds one
// would be named as another folder.
const char kMsgSeparatorInName[] = "目录名中含有\"\\\",不能选择或删除这个目录.";
const char kMsgChanged[] = "要删除的目录已经改变,没有删除.";
const char kMsgMoved[] = "删除时有目录被移动或改名,删除已经终止.";

} // namespace

// One deletion on a thread of its own. Its reports wait here until the
// window takes them, with one queued call at a time: the file deleted last
// (the status bar shows no other) and the directories' log lines in order, of
// which the walk lets at most kMaxLines wait before it waits for the window.
class TDelDirForm::TDeleteWorker {
public:
    static constexpr size_t kMaxLines = 10000;

    struct TReports {
        std::vector<std::string> Lines;
        std::optional<std::string> Status;
    };
    struct TJob {
        std::string Root;
        std::string Dir;
        TDirIdentity Confirmed;
        const std::atomic<bool>* Stop = nullptr;
        // Worker thread: the window has reports to take (called when it had none).
        std::function<void()> Wake;
        // Worker thread, last: the walk has ended.
        std::function<void()> Ended;
        // Worker thread: after each deleted file has been reported.
        std::function<void()> AfterFile;
    };

    explicit TDeleteWorker(TJob Job) : FJob(std::move(Job)), FThread([this] { Run(); }) {}
    ~TDeleteWorker()
    {
        Release();
        Join();
    }
    TDeleteWorker(const TDeleteWorker&) = delete;
    TDeleteWorker& operator=(const TDeleteWorker&) = delete;

    // Any thread, once the stop flag is set: a walk that waits for room goes on to see it.
    void Interrupt()
    {
        const std::lock_guard<std::mutex> hold(FLock);
        FRoom.notify_all();
    }
    // UI thread: from now on no report waits for the window.
    void Release()
    {
        const std::lock_guard<std::mutex> hold(FLock);
        FReleased = true;
        FRoom.notify_all();
    }
    // UI thread.
    TReports Take()
    {
        TReports out;
        {
            const std::lock_guard<std::mutex> hold(FLock);
            out.Lines.swap(FLines);
            out.Status.swap(FStatus);
            FWoken = false;
        }
        FRoom.notify_all();
        return out;
    }
    void Join()
    {
        if (FThread.joinable()) FThread.join();
    }
    // After Join: how the walk ended, and the message of an error that ended it.
    TDeleteTreeResult Result() const { return FResult; }
    const std::string& Error() const { return FError; }

private:
    void Run()
    {
        TDeleteTreeHooks hooks;
        hooks.FileDeleted = [this](const std::string& Path) {
            Report(std::nullopt, "已删除" + Path);
            if (FJob.AfterFile) FJob.AfterFile();
        };
        hooks.DirDone = [this](const std::string& Dir, std::error_code Error) {
            Report("RemoveDir " + Dir + (Error ? " fail (" + Error.message() + ")" : " ok"), std::nullopt);
        };
        hooks.Stopped = [this] { return FJob.Stop->load(); };
        try {
            FResult = DeleteDirTree(FJob.Root, FJob.Dir, hooks, &FJob.Confirmed);
        } catch (const std::exception& e) {
            FError = e.what();
        }
        FJob.Ended();
    }

    void Report(std::optional<std::string> Line, std::optional<std::string> Status)
    {
        bool wake = false;
        {
            std::unique_lock<std::mutex> hold(FLock);
            if (Line) {
                FRoom.wait(hold, [this] { return FLines.size() < kMaxLines || FReleased || FJob.Stop->load(); });
                FLines.push_back(std::move(*Line));
            }
            if (Status) FStatus = std::move(Status);
            wake = !FWoken;
            FWoken = true;
        }
        if (wake) FJob.Wake();
    }

    TJob FJob;
    std::mutex FLock;
    std::condition_variable FRoom;
    std::vector<std::string> FLines;
    std::optional<std::string> FStatus;
    // The window has been told of reports it has not taken yet.
    bool FWoken = false;
    bool FReleased = false;
    TDeleteTreeResult FResult = TDeleteTreeResult::Walked;
    std::string FError;
    // Last: it starts once everything it uses is there.
    std::thread FThread;
};

TDelDirForm::TDelDirForm(QWidget* Parent) : QWidget(Parent, Qt::Window)
{
    setObjectName("DelDirForm");
    setWindowTitle("删除目录");
    resize(687, 468);

    Label1 = new QLabel("目录名：", this);
    Label1->setObjectName("Label1");
    EditDirName = new QLineEdit(this);
    EditDirName->setObjectName("EditDirName");
    Button1 = new QPushButton("删除", this);
    Button1->setObjectName("Button1");
    Button3 = new QPushButton("终止", this);
    Button3->setObjectName("Button3");
    Button2 = new QPushButton("关闭", this);
    Button2->setObjectName("Button2");
    ShellTreeView1 = new QTreeView(this);
    ShellTreeView1->setObjectName("ShellTreeView1");
    ShellTreeView1->setHeaderHidden(true);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);

    auto* top = new QHBoxLayout;
    top->addWidget(Label1);
    top->addWidget(EditDirName, 1);
    top->addWidget(Button1);
    top->addWidget(Button3);
    top->addWidget(Button2);
    auto* middle = new QHBoxLayout;
    middle->addWidget(ShellTreeView1, 1);
    middle->addWidget(Memo1, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(middle, 1);
    all->addWidget(StatusBar1);

    connect(Button1, &QPushButton::clicked, this, &TDelDirForm::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TDelDirForm::Button3Click);
    connect(Button2, &QPushButton::clicked, this, &TDelDirForm::Button2Click);
}

TDelDirForm::~TDelDirForm()
{
    if (FWalk) {
        RequestStop();
        FWalk->Release();
        FWalk->Join();
        FWalk.reset();
    }
    FCalls.Close();
    if (DelDirForm == this) DelDirForm = nullptr;
}

void TDelDirForm::showEvent(QShowEvent* Event)
{
    // A spontaneous show comes from the window system, for example when a minimized window is
    // restored; it must not reset the root and the tree.
    if (!Event->spontaneous()) FormShow();
    QWidget::showEvent(Event);
}

void TDelDirForm::closeEvent(QCloseEvent* Event)
{
    RequestStop();
    QWidget::closeEvent(Event);
}

void TDelDirForm::FormShow()
{
    const TTask* task = AppState().CurTask;
    // The root then stays fixed until the next opening, even if the current task changes
    // meanwhile.
    FRoot = task && !task->FSaveDir.empty() ? task->FSaveDir : ProgramFolder();
    RefreshTree();
}

void TDelDirForm::RefreshTree()
{
    QFileSystemModel* old = FModel;
    QItemSelectionModel* oldSelection = ShellTreeView1->selectionModel();
    // Stays null when the root is missing; ShellTreeView1Change tests for that before it asks the
    // view or the model.
    FModel = nullptr;
    if (DirectoryExists(FRoot)) {
        FModel = new QFileSystemModel(this);
        // Rebuilt after each deletion instead of watching every folder shown.
        FModel->setOption(QFileSystemModel::DontWatchForChanges);
        // Folders only, without "." and "..", and without symbolic links, so a link cannot be
        // picked in the tree.
        FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        const QModelIndex root = FModel->setRootPath(QDir::cleanPath(Q(NativePath(FRoot).string())));
        ShellTreeView1->setModel(FModel);
        ShellTreeView1->setRootIndex(root);
        // Column 0 holds the name; the other columns of the file system model are hidden.
        for (int c = 1; c < FModel->columnCount(); ++c) ShellTreeView1->hideColumn(c);
        // setModel has just given the view a new selection model, so the signal must be connected
        // again after each rebuild.
        connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &TDelDirForm::ShellTreeView1Change);
    } else {
        // A missing root shows no folders rather than the whole file system.
        ShellTreeView1->setModel(nullptr);
    }
    // The view leaves its former selection model alone; both go once the view has let go.
    if (oldSelection) oldSelection->deleteLater();
    if (old) old->deleteLater();
}

void TDelDirForm::ShellTreeView1Change()
{
    const QModelIndex current = FModel ? ShellTreeView1->currentIndex() : QModelIndex();
    if (!current.isValid()) {
        EditDirName->clear();
        return;
    }
    const QString native = FModel->filePath(current);
    // Names are tested level by level, before the path becomes a local text: after that, a folder
    // named a\b could not be told from a folder b inside a.
    for (const QString& name : native.split('/')) {
        if (NameHoldsLevelSeparator(name.toStdString())) {
            EditDirName->clear();
            Prompts().ShowMessage(kMsgSeparatorInName);
            return;
        }
    }
    EditDirName->setText(Q(LocalText(native.toStdString(), false)));
}

bool TDelDirForm::RunWritesInto(const std::string& Dir)
{
    const TAppState& state = AppState();
    // The state is read afresh at each call, so the same test serves both the check before the
    // question and the repeated one during the walk.
    return state.Runner && state.Runner->Active() && state.CurTask && DirsOverlap(Dir, state.CurTask->FSaveDir);
}

void TDelDirForm::Button1Click()
{
    if (FDeleting) return;
    const std::string typed = EditDirName->text().toStdString();
    if (typed.empty()) {
        Prompts().ShowMessage("请先选择要删除的目录.");
        return;
    }
    const std::string dir = NormalDirText(typed);
    const std::string refused = "只能删除" + FRoot + "之内的目录.";
    if (!DirStrictlyInside(FRoot, dir)) {
        Prompts().ShowMessage(refused);
        return;
    }
    if (RunWritesInto(dir)) {
        Prompts().ShowMessage(kMsgRunWrites);
        return;
    }
    // The box lets events run (a rename, another choice): the walk deletes
    // only the folder that was there when the user confirmed.
    const TDirIdentity confirmed = DirIdentityOf(FRoot, dir);
    if (!Prompts().ConfirmOkCancel("将删除目录." + dir, "Look")) return;
    if (FDeleting) return;

    StopDelete = false;
    FDeleting = true;
    FRunStarted = false;
    FDir = dir;
    Button1->setEnabled(false);
    const uint64_t id = ++FWalkId;
    TDeleteWorker::TJob job;
    job.Root = FRoot;
    job.Dir = dir;
    job.Confirmed = confirmed;
    job.Stop = &StopDelete;
    job.Wake = [this] { FCalls.Post([this] { WalkReported(); }); };
    job.Ended = [this, id] { FCalls.Post([this, id] { WalkEnded(id); }); };
    job.AfterFile = AfterFileReported;
    FWalk = std::make_unique<TDeleteWorker>(std::move(job));
}

void TDelDirForm::RequestStop()
{
    StopDelete = true;
    if (FWalk) FWalk->Interrupt();
}

void TDelDirForm::ShowReports()
{
    if (!FWalk) return;
    TDeleteWorker::TReports reports = FWalk->Take();
    if (!reports.Lines.empty()) {
        // One call for the lot: a tree of many folders is not one repaint per line.
        std::string text;
        for (const std::string& line : reports.Lines) {
            if (!text.empty()) text += '\n';
            text += line;
        }
        Memo1->appendPlainText(Q(text));
    }
    if (reports.Status) ShowDelStatus(*reports.Status);
}

void TDelDirForm::WalkReported()
{
    ShowReports();
    // A run starts on this thread: it is seen at the walk's next report at the latest.
    if (FWalk && !StopDelete && RunWritesInto(FDir)) {
        FRunStarted = true;
        RequestStop();
    }
}

void TDelDirForm::WalkEnded(uint64_t Id)
{
    if (!FWalk || Id != FWalkId) return;
    FWalk->Join();
    ShowReports();
    const TDeleteTreeResult result = FWalk->Result();
    const std::string error = FWalk->Error();
    DeletionDone();
    const std::string refused = "只能删除" + FRoot + "之内的目录.";
    if (result == TDeleteTreeResult::Refused) Prompts().ShowMessage(refused);
    if (result == TDeleteTreeResult::Changed) Prompts().ShowMessage(kMsgChanged);
    if (result == TDeleteTreeResult::Moved) Prompts().ShowMessage(kMsgMoved);
    if (!error.empty()) Prompts().ShowMessage(error);
    if (FRunStarted) Prompts().ShowMessage(kMsgRunWrites);
    RefreshTree();
    emit DeleteEnded();
}

void TDelDirForm::RunStarting(const std::string& SaveDir)
{
    if (!FWalk || !DirsOverlap(FDir, SaveDir)) return;
    FRunStarted = true;
    RequestStop();
    FWalk->Release();
    FWalk->Join();
}

void TDelDirForm::EndDeletion()
{
    if (!FWalk) return;
    RequestStop();
    FWalk->Release();
    FWalk->Join();
    ShowReports();
    DeletionDone();
    emit DeleteEnded();
}

void TDelDirForm::DeletionDone()
{
    FWalk.reset();
    FDeleting = false;
    Button1->setEnabled(true);
}

void TDelDirForm::Button3Click()
{
    RequestStop();
}

void TDelDirForm::Button2Click()
{
    RequestStop();
    close();
}

void TDelDirForm::ShowDelStatus(const std::string& Text)
{
    StatusBar1->showMessage(Q(Text));
}
