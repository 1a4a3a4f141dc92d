#pragma once
// Runs a dialog modally, as the windows do, and answers it from inside its
// own event loop once it is shown.
#include <QDialog>
#include <QTimer>
#include <functional>

// Answer runs while Dialog is shown; a dialog it leaves open is cancelled, so
// a test never hangs on it. Gives exec()'s result.
inline int ExecAnswered(QDialog& Dialog, std::function<void()> Answer)
{
    QTimer::singleShot(0, &Dialog, [&Dialog, Answer] {
        Answer();
        if (Dialog.isVisible()) Dialog.reject();
    });
    return Dialog.exec();
}
