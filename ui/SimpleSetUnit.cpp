/*
 * Provides a titled group of radio buttons addressed by index, and a dialog that uses three such
 * groups for the basic download settings. Values pass through TSimpleSetControls both ways:
 * SimpleSetShown turns the settings into control values on each opening, and StoreSimpleSet takes
 * them back on OK. Level and thread count stay plain text in the dialog, so a conversion error
 * shows up only when storing. An index follows the order of the captions given to its group, so
 * reordering captions changes what a stored choice means.
 */
#include "ui/SimpleSetUnit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "task/Settings.h"
#include "task/SettingsInput.h"
#include "ui/UserPrompts.h"

TSimpleSetDlg* SimpleSetDlg = nullptr;

TRadioGroup::TRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent)
    : QGroupBox(Caption, Parent), FButtons(new QButtonGroup(this))
{
    auto* column = new QVBoxLayout(this);
    for (qsizetype i = 0; i < Items.size(); ++i) {
        auto* b = new QRadioButton(Items[i], this);
        // The id is the position in Items, so the second caption gets id 1. Without an explicit id
        // Qt would assign negative ones, and the index methods below would not work.
        FButtons->addButton(b, static_cast<int>(i));
        column->addWidget(b);
    }
    column->addStretch();
}

int TRadioGroup::ItemIndex() const
{
    // The result is -1 when no button is checked.
    return FButtons->checkedId();
}

void TRadioGroup::SetItemIndex(int Index)
{
    // An index without a button, such as -1, or 3 in a group of three, falls through and clears
    // the choice.
    if (QAbstractButton* b = FButtons->button(Index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; clearing needs it open for a moment.
    FButtons->setExclusive(false);
    for (QAbstractButton* b : FButtons->buttons()) b->setChecked(false);
    FButtons->setExclusive(true);
}

int TRadioGroup::Count() const
{
    return static_cast<int>(FButtons->buttons().size());
}

TSimpleSetDlg::TSimpleSetDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("SimpleSetDlg");
    setWindowTitle("简单设置");
    resize(529, 327);

    RadioGroupFiletype = new TRadioGroup("下载内容", {"下载网页及图片", "只下载网页", "下载所有内容"}, this);
    RadioGroupFiletype->setObjectName("RadioGroupFiletype");
    RadioGroupPageLink =
        new TRadioGroup("下载范围", {"当前网站(包含几个连续的域名)", "当前域名", "只下载当前目录"}, this);
    RadioGroupPageLink->setObjectName("RadioGroupPageLink");
    RadioGroupPicAnyWhere =
        new TRadioGroup("网页中图片的位置", {"只下载本站的图片和内嵌文件", "也下载其他网站的图片"}, this);
    RadioGroupPicAnyWhere->setObjectName("RadioGroupPicAnyWhere");
    CheckBoxUpdate = new QCheckBox("自动更新非网页文件", this);
    CheckBoxUpdate->setObjectName("CheckBoxUpdate");
    EditLevel = new QLineEdit(this);
    EditLevel->setObjectName("EditLevel");
    EditNumOfThread = new QLineEdit(this);
    EditNumOfThread->setObjectName("EditNumOfThread");
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");

    // Content group top left with the check box and the two text boxes below
    // it; scope group top right with the picture group below it.
    auto* left = new QVBoxLayout;
    left->addWidget(RadioGroupFiletype);
    left->addWidget(CheckBoxUpdate);
    auto* edits = new QGridLayout;
    edits->addWidget(new QLabel("下载层数：", this), 0, 0);
    edits->addWidget(EditLevel, 0, 1);
    edits->addWidget(new QLabel("使用线程数：", this), 1, 0);
    edits->addWidget(EditNumOfThread, 1, 1);
    left->addLayout(edits);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(RadioGroupPageLink);
    right->addWidget(RadioGroupPicAnyWhere);
    auto* groups = new QHBoxLayout;
    groups->addLayout(left);
    groups->addLayout(right);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* all = new QVBoxLayout(this);
    all->addLayout(groups);
    all->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        // OK confirms the dialog even when storing fails: the message is shown
        // and the dialog still closes as accepted.
        BitBtn1Click();
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TSimpleSetDlg::showEvent(QShowEvent* Event)
{
    // Only a show made by the program reloads the settings; restoring a minimized window keeps
    // what the user has typed.
    if (!Event->spontaneous()) FormShow();
    QDialog::showEvent(Event);
}

void TSimpleSetDlg::FormShow()
{
    const TSimpleSetControls c = SimpleSetShown(Settings());
    EditLevel->setText(QString::fromStdString(c.Level));
    EditNumOfThread->setText(QString::fromStdString(c.NumOfThread));
    CheckBoxUpdate->setChecked(c.AutoUpdate);
    // An index outside the group is accepted here and simply shows no choice.
    RadioGroupFiletype->SetItemIndex(c.Filetype);
    RadioGroupPageLink->SetItemIndex(c.PageLink);
    RadioGroupPicAnyWhere->SetItemIndex(c.PicAnyWhere);
}

void TSimpleSetDlg::BitBtn1Click()
{
    // All controls are gathered before anything is stored. A group without a choice contributes
    // -1, which is passed on as it is.
    TSimpleSetControls c;
    c.Level = EditLevel->text().toStdString();
    c.NumOfThread = EditNumOfThread->text().toStdString();
    c.AutoUpdate = CheckBoxUpdate->isChecked();
    c.Filetype = RadioGroupFiletype->ItemIndex();
    c.PageLink = RadioGroupPageLink->ItemIndex();
    c.PicAnyWhere = RadioGroupPicAnyWhere->ItemIndex();
    try {
        // A conversion error ends here as a message, so the click handler in the constructor goes
        // on to accept().
        StoreSimpleSet(c, Settings());
    } catch (const EConvertError& e) {
        Prompts().ShowMessage(e.what());
    }
}
