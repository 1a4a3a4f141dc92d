// Corvane's entry: the application object, the windows in their order (the
// main window first, then the dialogs, hidden until a command shows them), the
// event loop until the main window closes.
//
// For pictures of the running program (scripts/screenshot.sh) a few variables
// of the environment start a run and save the window: CORVANE_SCREENSHOT
// (the PNG to write), CORVANE_SCREENSHOT_URL (the start address of a New
// task, both of its dialogs accepted), CORVANE_SCREENSHOT_DIR (the task's
// folder) and CORVANE_SCREENSHOT_AFTER_MS (when to take the picture after the
// start, 3000 by default). The window closes after the picture.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "ui/AcceptOnShow.h"
#include "ui/ConfirmDlgUnit.h"
#include "ui/ConfirmFilterDlgUnit.h"
#include "ui/ConfirmListUnit.h"
#include "ui/DelDirUnit.h"
#include "ui/DirInputDlgUnit.h"
#include "ui/PagesSetUnit.h"
#include "ui/SimpleSetUnit.h"
#include "ui/Unit1.h"
#include "ui/UpdateSetUnit.h"

namespace {

void ArrangeScreenshot(TForm1& Form)
{
    const QString out = qEnvironmentVariable("CORVANE_SCREENSHOT");
    const QString url = qEnvironmentVariable("CORVANE_SCREENSHOT_URL");
    const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    if (out.isEmpty() || url.isEmpty())
        return;
    bool ok = false;
    int after = qEnvironmentVariableIntValue("CORVANE_SCREENSHOT_AFTER_MS", &ok);
    if (!ok)
        after = 3000;
    new TAcceptOnShow(SimpleSetDlg, {});
    new TAcceptOnShow(ConfirmDlg, [dir] {
        if (!dir.isEmpty()) {
            QString name = ConfirmDlg->EditFilename->text().section('\\', -1);
            ConfirmDlg->EditFilename->setText(dir + "/" + name);
        }
    });
    QTimer::singleShot(200, &Form, [&Form, url] {
        Form.EditUrl->setCurrentText(url);
        Form.ToolButtonNewClick();
    });
    QTimer::singleShot(200 + after, &Form, [&Form, out] {
        if (!Form.grab().save(out, "PNG"))
            std::fprintf(stderr, "could not write %s\n", out.toLocal8Bit().constData());
        Form.close();
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's own event loop answers a worker's queued report in a fraction of
    // the time the GLib one takes; every blocking report of a run waits for
    // that answer.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QApplication app(argc, argv);
    // The dialogs are top-level windows of their own; the program ends with the main window.
    app.setQuitOnLastWindowClosed(false);

    auto form1 = std::make_unique<TForm1>();
    Form1 = form1.get();
    auto simpleSet = std::make_unique<TSimpleSetDlg>();
    SimpleSetDlg = simpleSet.get();
    auto confirmFilter = std::make_unique<TConfirmFilterDlg>();
    ConfirmFilterDlg = confirmFilter.get();
    auto dirInput = std::make_unique<TDirInputDlg>();
    DirInputDlg = dirInput.get();
    auto confirm = std::make_unique<TConfirmDlg>();
    ConfirmDlg = confirm.get();
    auto updateSet = std::make_unique<TUpdateSetDlg>();
    UpdateSetDlg = updateSet.get();
    auto delDir = std::make_unique<TDelDirForm>();
    DelDirForm = delDir.get();
    auto pagesSet = std::make_unique<TPagesSetDlg>();
    PagesSetDlg = pagesSet.get();
    auto confirmList = std::make_unique<TConfirmListDlg>();
    ConfirmListDlg = confirmList.get();

    QObject::connect(form1.get(), &TForm1::Closed, &app, &QApplication::quit);
    form1->show();
    ArrangeScreenshot(*form1);
    const int code = app.exec();

    // The main window goes first: it lets its run's threads go and waits for
    // them before the dialogs that its handlers show are freed.
    form1.reset();
    return code;
}
