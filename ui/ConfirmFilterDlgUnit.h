#pragma once
// The directory dialog of the directory confirmation: one check box per
// directory of the task's filter, and "手动添加" for directories typed by hand.
#include <QDialog>
#include <string>

class QFrame;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TTask;

class TConfirmFilterDlg : public QDialog {
    Q_OBJECT
public:
    explicit TConfirmFilterDlg(QWidget* Parent = nullptr);

    // The window's side of the confirmation, on the UI thread while the parse
    // thread waits: fills the list from Task's filter, shows the dialog
    // modally and, on OK, stores the marks (entries added by hand included).
    // May throw; the caller sets the confirmation's signal in every case.
    void ConfirmDirs(TTask& Task);

    // "手动添加": asks for a directory (DirInputDlg) and, when the task takes
    // it, adds it marked to the filter and ticked to the list. Works on the
    // task being confirmed, or the current task when the dialog is shown
    // otherwise; without a task it does nothing.
    void BitBtn3Click();

    QListWidget* ListView1 = nullptr;
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Cancel
    QPushButton* BitBtn3 = nullptr; // "手动添加"
    QFrame* Panel1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

private:
    void AddItem(const std::string& Dir, bool Checked);

    // The task whose filter ConfirmDirs shows; null outside it.
    TTask* FTask = nullptr;
};

extern TConfirmFilterDlg* ConfirmFilterDlg;
