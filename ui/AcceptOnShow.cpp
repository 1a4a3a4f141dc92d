/*
 * Filters a dialog's events and, on each show, queues a call that runs the given function and then
 * accepts the dialog.
 */
#include "ui/AcceptOnShow.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>

TAcceptOnShow::TAcceptOnShow(QDialog* Dialog, std::function<void()> Before)
    : QObject(Dialog), FBefore(std::move(Before))
{
    Dialog->installEventFilter(this);
}

bool TAcceptOnShow::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::Show) {
        auto* dialog = static_cast<QDialog*>(Watched);
        // Accepting waits for the event loop, so the show can finish first. With the dialog as
        // context, the call is dropped if the dialog is destroyed before then.
        QTimer::singleShot(0, dialog, [this, dialog] {
            if (FBefore)
                FBefore();
            dialog->accept();
        });
    }
    // Passes the event on to the dialog.
    return false;
}
