#include "ui/PagesSetUnit.h"

TPagesSetDlg* PagesSetDlg = nullptr;

TPagesSetDlg::TPagesSetDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("PagesSetDlg");
}
