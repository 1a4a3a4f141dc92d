#pragma once
// The online upgrade's confirmation list: one checked row per newer file, the
// button "升级" to download the rows left checked and "以后再说" to do nothing.
#include <QDialog>
#include <optional>
#include <vector>

#include "update/OnlineUpgrade.h"

class QFrame;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;

class TConfirmListDlg : public QDialog {
    Q_OBJECT
public:
    explicit TConfirmListDlg(QWidget* Parent = nullptr);

    QTreeWidget* ListView1 = nullptr;
    QPushButton* BitBtnOK = nullptr;     // "升级"
    QPushButton* BitBtnIgnore = nullptr; // "以后再说"
    QFrame* Bevel1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    // Fills the list with Rows, each checked, and shows the dialog modally.
    // One flag per row (true: left checked) after "升级"; nothing otherwise.
    std::optional<std::vector<bool>> Confirm(const std::vector<TConfirmRow>& Rows);
};

extern TConfirmListDlg* ConfirmListDlg;
