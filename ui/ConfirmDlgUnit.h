#pragma once
// The new-task dialog: the start address and the task file's full path, which
// the New command proposes and the user may change. "下载网站" accepts a task
// file path that a save can write and refuses any other with its message (the
// dialog stays open); "取消" rejects. The caller reads exec()'s result and then
// the text boxes.
#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

class TConfirmDlg : public QDialog {
    Q_OBJECT
public:
    explicit TConfirmDlg(QWidget* Parent = nullptr);

    QLineEdit* EditUrl = nullptr;      // the start address
    QLineEdit* EditFilename = nullptr; // the task file's full path (a local path text)
    QPushButton* Button1 = nullptr;    // ". . .": browse for the task file
    QPushButton* BitBtn2 = nullptr;    // "下载网站" (OK)
    QPushButton* BitBtn1 = nullptr;    // "取消" (Cancel)
    // The file name that the browse button's save dialog proposes (host + ".crv").
    std::string SaveDialogFileName;
    // The folder the save dialog starts in (a local path text).
    std::string SaveDialogFolder = ".";

    // The browse button: the save dialog; a chosen file's full path goes into
    // EditFilename, a cancelled dialog changes nothing.
    void Button1Click();
    // "下载网站": accepts once CheckTaskFilePath passes the task file path.
    void BitBtn2Click();
    // The text of EditFilename as a local path text ("/" typed as "\").
    std::string TaskFilePath() const;
};

extern TConfirmDlg* ConfirmDlg;
