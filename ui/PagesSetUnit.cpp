/*
 * Lets the user edit three program-wide settings, two switches and one text. The values make a
 * round trip: each opening copies them from Settings() into the controls, and OK copies them back
 * before the dialog closes as accepted. Cancel stores nothing, and the next opening overwrites
 * what was left in the controls.
 */
#include "ui/PagesSetUnit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "task/Settings.h"

TPagesSetDlg* PagesSetDlg = nullptr;

TPagesSetDlg::TPagesSetDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("PagesSetDlg");
    setWindowTitle("Tabbed Notebook Dialog");
    setFixedSize(427, 300);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    // The pages are created without a parent; addTab below hands them to the tab widget, which
    // then owns them.
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName("TabSheet2");
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName("TabSheet3");
    PageControl1->addTab(TabSheet1, "系统设置");
    PageControl1->addTab(TabSheet2, "TabSheet2");
    PageControl1->addTab(TabSheet3, "TabSheet3");

    CheckBoxSysCookies = new QCheckBox("自动使用系统Cookies", TabSheet1);
    CheckBoxSysCookies->setObjectName("CheckBoxSysCookies");
    CheckBoxRefuseCookiesUrl = new QCheckBox("拒绝包含下列字符串的链接", TabSheet1);
    CheckBoxRefuseCookiesUrl->setObjectName("CheckBoxRefuseCookiesUrl");
    EditCookiesUrl = new QLineEdit(TabSheet1);
    EditCookiesUrl->setObjectName("EditCookiesUrl");
    auto* sheet = new QGridLayout(TabSheet1);
    sheet->addWidget(CheckBoxSysCookies, 0, 0, 1, 2);
    sheet->addWidget(CheckBoxRefuseCookiesUrl, 1, 0);
    sheet->addWidget(EditCookiesUrl, 1, 1);
    // The empty row 2 takes the spare height and keeps the controls at the top.
    sheet->setRowStretch(2, 1);

    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    HelpBtn = new QPushButton("&Help", this);
    HelpBtn->setObjectName("HelpBtn");
    // With this off, Enter does not press Help merely because it has the focus.
    HelpBtn->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(HelpBtn);
    auto* all = new QVBoxLayout(this);
    all->addWidget(PageControl1);
    all->addLayout(buttons);

    // Storing comes first, so a caller that gets Accepted from exec() already finds the new
    // values.
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        OKBtnClick();
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TPagesSetDlg::showEvent(QShowEvent* Event)
{
    // A restore by the window system is spontaneous; reloading then would throw away edits not yet
    // stored.
    if (!Event->spontaneous()) {
        FormShow();
        // Centres the dialog in the free screen area: with an area centre of (960, 520) and a rect
        // centre of (213, 149), the top left corner moves to (747, 371).
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(Event);
}

void TPagesSetDlg::FormShow()
{
    CheckBoxSysCookies->setChecked(Settings().SysCookies);
    CheckBoxRefuseCookiesUrl->setChecked(Settings().RefuseCookiesUrl);
    EditCookiesUrl->setText(QString::fromStdString(Settings().CookiesUrl.Get()));
}

void TPagesSetDlg::OKBtnClick()
{
    Settings().SysCookies = CheckBoxSysCookies->isChecked();
    Settings().RefuseCookiesUrl = CheckBoxRefuseCookiesUrl->isChecked();
    // The text is stored whether or not its box is ticked, so switching the refusal off does not
    // lose it.
    Settings().CookiesUrl.Set(EditCookiesUrl->text().toStdString());
}
