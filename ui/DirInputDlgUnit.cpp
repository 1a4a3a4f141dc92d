/*
 * Builds a dialog with one text box and links OK and Cancel to accept and reject. The text is
 * neither checked nor cleared here, so the caller has to deal with an empty or unsuitable one.
 */
#include "ui/DirInputDlgUnit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TDirInputDlg* DirInputDlg = nullptr;

TDirInputDlg::TDirInputDlg(QWidget* Parent) : QDialog(Parent)
{
    setObjectName("DirInputDlg");
    setWindowTitle("DirInputDlg");
    resize(270, 160);

    EditDir = new QLineEdit(this);
    EditDir->setObjectName("EditDir");
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    // Enter in the text box then acts as OK.
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* all = new QVBoxLayout(this);
    all->addWidget(EditDir);
    all->addStretch();
    all->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}
