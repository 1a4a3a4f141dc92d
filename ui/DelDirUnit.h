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
#include <QWidget>
#include <string>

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

    QLabel* Label1 = nullptr;
    QLineEdit* EditDirName = nullptr; // the folder to delete (a local path text)
    QPushButton* Button1 = nullptr;   // "删除"
    QPushButton* Button3 = nullptr;   // "终止"
    QPushButton* Button2 = nullptr;   // "关闭"
    QTreeView* ShellTreeView1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    // The stop request of a running deletion; read between two entries.
    bool StopDelete = false;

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

    // The folder the tree shows and deletions stay strictly inside.
    const std::string& Root() const { return FRoot; }
    bool Deleting() const { return FDeleting; }
    // The tree's model (null while the root folder is missing).
    QFileSystemModel* Model() const { return FModel; }

protected:
    void showEvent(QShowEvent* Event) override;
    // Closing by the window frame ends a running deletion too.
    void closeEvent(QCloseEvent* Event) override;

private:
    // Builds the folder tree afresh from the root.
    void RefreshTree();
    // Whether the active run saves files in or below Dir (or in a folder that holds Dir).
    static bool RunWritesInto(const std::string& Dir);

    std::string FRoot;
    bool FDeleting = false;
    QFileSystemModel* FModel = nullptr;
};

extern TDelDirForm* DelDirForm;
