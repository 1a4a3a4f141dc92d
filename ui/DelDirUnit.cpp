#include "ui/DelDirUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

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

} // namespace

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

void TDelDirForm::showEvent(QShowEvent* Event)
{
    if (!Event->spontaneous()) FormShow();
    QWidget::showEvent(Event);
}

void TDelDirForm::closeEvent(QCloseEvent* Event)
{
    StopDelete = true;
    QWidget::closeEvent(Event);
}

void TDelDirForm::FormShow()
{
    const TTask* task = AppState().CurTask;
    FRoot = task && !task->FSaveDir.empty() ? task->FSaveDir : ProgramFolder();
    RefreshTree();
}

void TDelDirForm::RefreshTree()
{
    QFileSystemModel* old = FModel;
    QItemSelectionModel* oldSelection = ShellTreeView1->selectionModel();
    FModel = nullptr;
    if (DirectoryExists(FRoot)) {
        FModel = new QFileSystemModel(this);
        // Rebuilt after each deletion instead of watching every folder shown.
        FModel->setOption(QFileSystemModel::DontWatchForChanges);
        FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        const QModelIndex root = FModel->setRootPath(QDir::cleanPath(Q(NativePath(FRoot).string())));
        ShellTreeView1->setModel(FModel);
        ShellTreeView1->setRootIndex(root);
        for (int c = 1; c < FModel->columnCount(); ++c) ShellTreeView1->hideColumn(c);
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

    // The walk lets events run after each deleted file: the window may be
    // gone when it returns from them.
    const QPointer<TDelDirForm> self(this);
    TDeleteTreeHooks hooks;
    hooks.FileDeleted = [self](const std::string& Path) {
        if (self) self->ShowDelStatus("已删除" + Path);
    };
    hooks.AfterFile = [] { QCoreApplication::processEvents(); };
    hooks.DirDone = [self](const std::string& Dir, bool Removed) {
        if (self) self->Memo1->appendPlainText(Q("RemoveDir " + Dir + (Removed ? " ok" : " fail")));
    };
    // A run started meanwhile (the events run after each file) that writes
    // into the folder ends the deletion like Stop.
    bool runStarted = false;
    hooks.Stopped = [self, dir, &runStarted] {
        if (!self || self->StopDelete) return true;
        runStarted = RunWritesInto(dir);
        return runStarted;
    };

    StopDelete = false;
    FDeleting = true;
    Button1->setEnabled(false);
    const TDeleteTreeResult result = DeleteDirTree(FRoot, dir, hooks, &confirmed);
    if (!self) return;
    FDeleting = false;
    Button1->setEnabled(true);
    if (result == TDeleteTreeResult::Refused) Prompts().ShowMessage(refused);
    if (result == TDeleteTreeResult::Changed) Prompts().ShowMessage(kMsgChanged);
    if (runStarted) Prompts().ShowMessage(kMsgRunWrites);
    RefreshTree();
}

void TDelDirForm::Button3Click()
{
    StopDelete = true;
}

void TDelDirForm::Button2Click()
{
    StopDelete = true;
    close();
}

void TDelDirForm::ShowDelStatus(const std::string& Text)
{
    StatusBar1->showMessage(Q(Text));
}
