#pragma once
#include <QDialog>

class TPagesSetDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPagesSetDlg(QWidget* Parent = nullptr);
};

extern TPagesSetDlg* PagesSetDlg;
