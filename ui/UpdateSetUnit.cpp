/*
 * Moves two check boxes to and from the shared Settings(): showing the dialog copies the flags
 * into the boxes, OK copies the boxes back, and Cancel leaves the flags as they were.
 */
#include "ui/UpdateSetUnit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "task/Settings.h"

TUpdateSetDlg* UpdateSetDlg = nullptr;

TUpdateSetDlg::TUpdateSetDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("UpdateSetDlg");
    setWindowTitle("更新设置");
    resize(412, 289);

    CheckBoxNoStatic = new QCheckBox("不更新静态网页", this);
    CheckBoxNoStatic->setObjectName("CheckBoxNoStatic");
    CheckBoxNoError = new QCheckBox("不更新错误网页", this);
    CheckBoxNoError->setObjectName("CheckBoxNoError");
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* all = new QVBoxLayout(this);
    all->addWidget(CheckBoxNoStatic);
    all->addWidget(CheckBoxNoError);
    all->addStretch();
    all->addLayout(buttons);

    // The flags are stored before accept() ends exec(), so a caller that sees the accepted result
    // already finds the new values.
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        BitBtn1Click();
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TUpdateSetDlg::showEvent(QShowEvent* Event)
{
    // Spontaneous show events come from the window system, as when a minimized window is restored;
    // loading the settings then would discard ticks not yet confirmed with OK.
    if (!Event->spontaneous()) FormShow();
    QDialog::showEvent(Event);
}

void TUpdateSetDlg::FormShow()
{
    CheckBoxNoStatic->setChecked(Settings().NoStatic);
    CheckBoxNoError->setChecked(Settings().NoError);
}

void TUpdateSetDlg::BitBtn1Click()
{
    Settings().NoStatic = CheckBoxNoStatic->isChecked();
    Settings().NoError = CheckBoxNoError->isChecked();
}
