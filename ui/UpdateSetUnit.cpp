#include "ui/UpdateSetUnit.h"

TUpdateSetDlg* UpdateSetDlg = nullptr;

TUpdateSetDlg::TUpdateSetDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("UpdateSetDlg");
}
