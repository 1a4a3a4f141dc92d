#pragma once
#include <QWidget>

class TDelDirForm : public QWidget {
    Q_OBJECT
public:
    explicit TDelDirForm(QWidget* Parent = nullptr);
};

extern TDelDirForm* DelDirForm;
