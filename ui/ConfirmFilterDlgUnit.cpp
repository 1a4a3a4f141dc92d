/*
 * Shows a task's directories as check boxes and writes the ticks back into the task on OK.
 * ConfirmDirs fills the list in index order, so row i stands for directory i of the task, and the
 * write-back relies on that match. While its modal loop runs, BitBtn3Click can append a directory
 * to the task and a row to the list together, which keeps the two in step.
 */
#include "ui/ConfirmFilterDlgUnit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include "task/Task.h"
#include "ui/AppState.h"
#include "ui/DirInputDlgUnit.h"

TConfirmFilterDlg* ConfirmFilterDlg = nullptr;

TConfirmFilterDlg::TConfirmFilterDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("ConfirmFilterDlg");
    setWindowTitle("ConfirmFilterDlg");
    resize(544, 375);

    ListView1 = new QListWidget(this);
    ListView1->setObjectName("ListView1");
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn3 = new QPushButton("手动添加", this);
    BitBtn3->setObjectName("BitBtn3");
    BitBtn3->setAutoDefault(false);
    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setPlainText("说明：\n"
                        "  左面列出的是主页包含链接所\n"
                        "在的的目录，请选择需要下载的\n"
                        "目录。注：主页所在的目录是一\n"
                        "定会下载的，无需选择。");
    auto* panel = new QVBoxLayout(Panel1);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->addWidget(Memo1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn3);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* left = new QVBoxLayout;
    left->addWidget(ListView1);
    left->addLayout(buttons);
    auto* all = new QHBoxLayout(this);
    all->addLayout(left, 3);
    all->addWidget(Panel1, 2);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn3, &QPushButton::clicked, this, &TConfirmFilterDlg::BitBtn3Click);
}

void TConfirmFilterDlg::AddItem(const std::string& Dir, bool Checked)
{
    auto* item = new QListWidgetItem(QString::fromStdString(Dir), ListView1);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
}

void TConfirmFilterDlg::ConfirmDirs(TTask& Task)
{
    // BitBtn3Click runs inside exec() below and finds the task through this pointer. The guard
    // clears it after OK, Cancel or an exception, so it does not outlive the call.
    FTask = &Task;
    const auto forget = qScopeGuard([this] { FTask = nullptr; });

    ListView1->clear();
    const int32_t shown = Task.GetDirCount();
    for (int32_t i = 0; i < shown; ++i) AddItem(Task.GetDir(i), Task.GetDirChecked(i));
    // Cancel stores no ticks from the list, but a directory added by hand stays in the task, since
    // BitBtn3Click puts it there at once.
    if (exec() != QDialog::Accepted) return;

    // Counted again: the entries added by hand have items too.
    const int32_t count = Task.GetDirCount();
    // Both bounds guard the index: with 5 directories and 4 rows, only 0 to 3 are stored.
    for (int32_t i = 0; i < count && i < ListView1->count(); ++i)
        Task.SetDirChecked(i, ListView1->item(i)->checkState() == Qt::Checked);
}

void TConfirmFilterDlg::BitBtn3Click()
{
    TTask* task = FTask ? FTask : AppState().CurTask;
    if (!task || !DirInputDlg) return;
    if (DirInputDlg->exec() != QDialog::Accepted) return;
    const std::string dir = DirInputDlg->EditDir->text().toStdString();
    if (dir.empty()) return;
    // A refusal ends here, before the list is touched, so no row appears without a directory
    // behind it.
    if (!task->AddDir(dir, task->GetUrl(0), false)) return;
    // The last index is taken as the new entry: a count of 4 after adding gives index 3.
    const int32_t added = task->GetDirCount() - 1;
    task->SetDirChecked(added, true);
    AddItem(task->GetDir(added), true);
}
