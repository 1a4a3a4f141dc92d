#pragma once
// The directory dialog of the directory confirmation: one check box per
// directory of the task's filter, and "手动添加" for directories typed by hand.
#include <QDialog>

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
};

extern TConfirmFilterDlg* ConfirmFilterDlg;
