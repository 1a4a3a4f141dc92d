#include "ui/DelDirUnit.h"

TDelDirForm* DelDirForm = nullptr;

TDelDirForm::TDelDirForm(QWidget* Parent) : QWidget(Parent)
{
    setObjectName("DelDirForm");
}
