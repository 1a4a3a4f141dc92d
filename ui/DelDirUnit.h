#pragma once
// The delete-directory tool: a window of its own, shown beside the main window
// without blocking it. The user picks a folder in a tree rooted at the current
// task's save folder (or the program's folder), confirms, and the tool deletes
// the folder with everything below it, showing each deleted file in its status
// bar and each directory's removal in its log. It deletes only folders
// strictly inside its root, never follows a symbolic link, refuses a folder
// whose name holds the "\" of the local path texts, deletes only the folder
// that the user confirmed, and refuses a folder that the active run writes
// into (a run started during the deletion ends it).
//
// The walk runs on a worker thread of its own; the window stays usable. Its
// reports reach the window through queued calls, together: the status bar
// shows the file deleted last, the log gets the directories' lines in order.
// "终止", "关闭", closing the window by its frame and closing the main window
// (EndDeletion) set the stop flag, which the walk reads between two entries.
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/UiCalls.h"

class QCloseEvent;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QStatusBar;
class QTreeView;

class TDelDirForm : public QWidget {
    Q_OBJECT
public:
    // A top-level window even when it has a parent.
    explicit TDelDirForm(QWidget* Parent = nullptr);
    // Stops a running deletion and waits for its walk.
    ~TDelDirForm() override;

    QLabel* Label1 = nullptr;
    QLineEdit* EditDirName = nullptr; // the folder to delete (a local path text)
    QPushButton* Button1 = nullptr;   // "删除"
    QPushButton* Button3 = nullptr;   // "终止"
    QPushButton* Button2 = nullptr;   // "关闭"
    QTreeView* ShellTreeView1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    // The stop request of a running deletion; the walk reads it between two entries.
    std::atomic<bool> StopDelete{false};

    // On each opening: the tree's root becomes the current task's save folder,
    // or the program's folder without a task or with an empty save folder.
    void FormShow();
    // The selected folder's full path into EditDirName (empty when none).
    void ShellTreeView1Change();
    // "删除": checks the folder, asks, deletes, refreshes the tree.
    void Button1Click();
    // "终止": stops a running deletion.
    void Button3Click();
    // "关闭": stops a running deletion and hides the window.
    void Button2Click();
    void ShowDelStatus(const std::string& Text);
    // UI thread, when the main window closes: stops a running deletion and
    // waits for its walk to end, without message boxes.
    void EndDeletion();
    // UI thread, before a run that saves into SaveDir starts: a deletion in
    // or around that folder is stopped and its walk waited for, so that it
    // removes none of the run's files; its end is shown as usual.
    void RunStarting(const std::string& SaveDir);

    // Worker thread: runs after each deleted file has been handed to the
    // window; nothing by default (tests hold the walk here). Read when a
    // deletion starts.
    std::function<void()> AfterFileReported;

    // The folder the tree shows and deletions stay strictly inside.
    const std::string& Root() const { return FRoot; }
    bool Deleting() const { return FDeleting; }
    // The tree's model (null while the root folder is missing).
    QFileSystemModel* Model() const { return FModel; }

signals:
    // A deletion has ended and the window has shown what it reported.
    void DeleteEnded();

protected:
    void showEvent(QShowEvent* Event) override;
    // Closing by the window frame ends a running deletion too.
    void closeEvent(QCloseEvent* Event) override;

private:
    class TDeleteWorker;

    // Builds the folder tree afresh from the root.
    void RefreshTree();
    // Whether the active run saves files in or below Dir (or in a folder that holds Dir).
    static bool RunWritesInto(const std::string& Dir);
    void RequestStop();
    // What the walk has reported since, on screen.
    void ShowReports();
    // The walk has reported: shown, and a run started meanwhile that saves
    // into the folder ends the deletion.
    void WalkReported();
    // The end of the deletion Id (if it is still the running one).
    void WalkEnded(uint64_t Id);
    // The window's state once the walk has ended and been joined.
    void DeletionDone();

    std::string FRoot;
    bool FDeleting = false;
    QFileSystemModel* FModel = nullptr;
    // The folder being deleted, and whether a run that saves into it ended the deletion.
    std::string FDir;
    bool FRunStarted = false;
    uint64_t FWalkId = 0;
    TUiCalls FCalls{this};
    // Declared after the calls it posts through.
    std::unique_ptr<TDeleteWorker> FWalk;
};

extern TDelDirForm* DelDirForm;
