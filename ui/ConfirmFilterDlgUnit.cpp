#include "ui/ConfirmFilterDlgUnit.h"

TConfirmFilterDlg* ConfirmFilterDlg = nullptr;

TConfirmFilterDlg::TConfirmFilterDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("ConfirmFilterDlg");
}

void TConfirmFilterDlg::ConfirmDirs(TTask&)
{
}
