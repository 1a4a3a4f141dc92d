#pragma once
// The update settings dialog: which saved items an update run leaves alone.
// It shows the settings each time it opens and stores them on OK; the caller
// reads exec()'s result.
#include <QDialog>

class QCheckBox;
class QPushButton;
class QShowEvent;

class TUpdateSetDlg : public QDialog {
    Q_OBJECT
public:
    explicit TUpdateSetDlg(QWidget* Parent = nullptr);

    QCheckBox* CheckBoxNoStatic = nullptr;
    QCheckBox* CheckBoxNoError = nullptr;
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Cancel

    void FormShow();
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* Event) override;
};

extern TUpdateSetDlg* UpdateSetDlg;
