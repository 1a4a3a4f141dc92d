#pragma once
#include <QDialog>

class TUpdateSetDlg : public QDialog {
    Q_OBJECT
public:
    explicit TUpdateSetDlg(QWidget* Parent = nullptr);
};

extern TUpdateSetDlg* UpdateSetDlg;
