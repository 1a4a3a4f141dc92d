#include "ui/ConfirmDlgUnit.h"

#include <QLineEdit>

TConfirmDlg* ConfirmDlg = nullptr;

TConfirmDlg::TConfirmDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("ConfirmDlg");
    EditUrl = new QLineEdit(this);
    EditFilename = new QLineEdit(this);
}
