#pragma once

#include <QObject>

#include <functional>

class QDialog;
class QEvent;

// Accepts a dialog as soon as it is shown, after Before has run: the
// screenshot run and the window benchmark answer New's dialogs so. Owned by
// the dialog.
class TAcceptOnShow : public QObject {
public:
    TAcceptOnShow(QDialog* Dialog, std::function<void()> Before);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    std::function<void()> FBefore;
};
