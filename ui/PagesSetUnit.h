#pragma once
// The other settings dialog: the browser's cookies and the links refused for
// a text they contain. It shows the settings each time it opens and stores
// them on OK; the caller reads exec()'s result.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;

class TPagesSetDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPagesSetDlg(QWidget* Parent = nullptr);

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QCheckBox* CheckBoxSysCookies = nullptr;
    QCheckBox* CheckBoxRefuseCookiesUrl = nullptr;
    QLineEdit* EditCookiesUrl = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* HelpBtn = nullptr; // has no command

    void FormShow();
    void OKBtnClick();

protected:
    void showEvent(QShowEvent* Event) override;
};

extern TPagesSetDlg* PagesSetDlg;
