#include "ui/DirInputDlgUnit.h"

TDirInputDlg* DirInputDlg = nullptr;

TDirInputDlg::TDirInputDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("DirInputDlg");
}
