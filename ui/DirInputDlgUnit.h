#pragma once
// Asks for one directory (in the form of the task's directories, e.g.
// news\2003\). Its caller reads EditDir after OK; the text stays from one use
// to the next.
#include <QDialog>

class QLineEdit;
class QPushButton;

class TDirInputDlg : public QDialog {
    Q_OBJECT
public:
    explicit TDirInputDlg(QWidget* Parent = nullptr);

    QLineEdit* EditDir = nullptr;
    QPushButton* BitBtn1 = nullptr; // OK
    QPushButton* BitBtn2 = nullptr; // Cancel
};

extern TDirInputDlg* DirInputDlg;
