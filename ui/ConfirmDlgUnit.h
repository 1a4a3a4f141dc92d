#pragma once
// The new-task dialog: the start address and the task file's full path, which
// the New command proposes and the user may change.
#include <QDialog>
#include <string>

class QLineEdit;

class TConfirmDlg : public QDialog {
    Q_OBJECT
public:
    explicit TConfirmDlg(QWidget* Parent = nullptr);

    QLineEdit* EditUrl = nullptr;      // the start address
    QLineEdit* EditFilename = nullptr; // the task file's full path (a local path text)
    // The file name that the browse button's save dialog proposes (host + ".crv").
    std::string SaveDialogFileName;
};

extern TConfirmDlg* ConfirmDlg;
