#include "ui/ConfirmDlgUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "task/NewTask.h"
#include "ui/UserPrompts.h"

// Null at start; the constructor does not set it.
TConfirmDlg* ConfirmDlg = nullptr;

TConfirmDlg::TConfirmDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("ConfirmDlg");
    setWindowTitle("：");
    resize(544, 312);

    EditUrl = new QLineEdit(this);
    EditUrl->setObjectName("EditUrl");
    EditFilename = new QLineEdit(this);
    EditFilename->setObjectName("EditFilename");
    Button1 = new QPushButton(". . .", this);
    Button1->setObjectName("Button1");
    Button1->setAutoDefault(false);
    BitBtn2 = new QPushButton("下载网站", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setDefault(true);
    BitBtn1 = new QPushButton("取消", this);
    BitBtn1->setObjectName("BitBtn1");

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel("首页：", this), 0, 0);
    fields->addWidget(EditUrl, 0, 1, 1, 2);
    fields->addWidget(new QLabel("任务保存地址：", this), 1, 0);
    fields->addWidget(EditFilename, 1, 1);
    fields->addWidget(Button1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(fields);
    all->addStretch();
    all->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TConfirmDlg::Button1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TConfirmDlg::BitBtn2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
}

void TConfirmDlg::Button1Click()
{
    // Without a chosen file the result is empty and the typed path stays.
    if (const auto chosen = Prompts().SaveFile("", SaveDialogFileName, SaveDialogFolder))
        EditFilename->setText(QString::fromStdString(*chosen));
}

void TConfirmDlg::BitBtn2Click()
{
    try {
        CheckTaskFilePath(TaskFilePath());
    } catch (const std::exception& e) {
        Prompts().ShowMessage(e.what());
        return;
    }
    accept();
}

std::string TConfirmDlg::TaskFilePath() const
{
    const QByteArray bytes = EditFilename->text().toUtf8();
    std::string path(bytes.constData(), static_cast<size_t>(bytes.size()));
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
