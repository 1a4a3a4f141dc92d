#include "ui/SimpleSetUnit.h"

TSimpleSetDlg* SimpleSetDlg = nullptr;

TSimpleSetDlg::TSimpleSetDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("SimpleSetDlg");
}
