#pragma once
#include <QDialog>

class TSimpleSetDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSimpleSetDlg(QWidget* Parent = nullptr);
};

extern TSimpleSetDlg* SimpleSetDlg;
