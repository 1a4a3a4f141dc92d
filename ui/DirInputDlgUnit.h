#pragma once
#include <QDialog>

class TDirInputDlg : public QDialog {
    Q_OBJECT
public:
    explicit TDirInputDlg(QWidget* Parent = nullptr);
};

extern TDirInputDlg* DirInputDlg;
