/*
 * Drives the confirmation dialog as a user would and checks the rows it shows and the answer it
 * gives. Confirm blocks until the dialog ends, so a test queues a zero-delay timer first; the
 * timer fires inside that call, inspects or clicks, and ends the dialog. The answer is one flag
 * per row, or no value when the user does not upgrade.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>
#include "ui/ConfirmListUnit.h"

namespace {

// The second row has a zero size and a zero version, which must appear as text and not as blank
// cells.
const std::vector<TConfirmRow> kRows = {
    {"主程序", "1048576", "1.2.0.0", "2026/12/1", "corvane"},
    {"帮助", "0", "0.0.0.0", "2026/11/30", "doc/help.htm"},
    {"English Language Package", "2048", "1.0.0.1", "2026/12/2", "Language/english.ini"},
};

std::vector<std::string> Row(const QTreeWidget& List, int I)
{
    std::vector<std::string> out;
    for (int c = 0; c < List.columnCount(); ++c) out.push_back(List.topLevelItem(I)->text(c).toStdString());
    return out;
}

} // namespace

TEST(ConfirmListDlg, ShowsOneCheckedRowPerFileInColumnOrder)
{
    TConfirmListDlg dlg;
    EXPECT_EQ(dlg.windowTitle().toStdString(), "ConfirmListDlg");
    ASSERT_EQ(dlg.ListView1->columnCount(), 5);
    const std::vector<std::string> headers = {"更新的文件", "文件大小", "版本", "日期", "文件名"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(dlg.ListView1->headerItem()->text(c).toStdString(), headers[size_t(c)]);
    EXPECT_EQ(dlg.BitBtnOK->text().toStdString(), "升级");
    EXPECT_EQ(dlg.BitBtnIgnore->text().toStdString(), "以后再说");

    std::vector<std::vector<std::string>> shown;
    std::vector<bool> checked;
    // The rows are copied out while the dialog is up, because the checks below run after it has
    // ended.
    QTimer::singleShot(0, &dlg, [&] {
        for (int i = 0; i < dlg.ListView1->topLevelItemCount(); ++i) {
            shown.push_back(Row(*dlg.ListView1, i));
            checked.push_back(dlg.ListView1->topLevelItem(i)->checkState(0) == Qt::Checked);
        }
        dlg.reject();
    });
    EXPECT_EQ(dlg.Confirm(kRows), std::nullopt);
    const std::vector<std::vector<std::string>> expected = {
        {"主程序", "1048576", "1.2.0.0", "2026/12/1", "corvane"},
        {"帮助", "0", "0.0.0.0", "2026/11/30", "doc/help.htm"},
        {"English Language Package", "2048", "1.0.0.1", "2026/12/2", "Language/english.ini"},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(checked, (std::vector<bool>{true, true, true}));
}

TEST(ConfirmListDlg, UpgradeGivesTheRowsLeftCheckedAndIgnoreGivesNothing)
{
    struct Case {
        const char* Name;
        std::vector<int> Untick;
        bool Upgrade;
        // No value differs from a vector of all false: the latter means upgrade was pressed with
        // each row unticked.
        std::optional<std::vector<bool>> Result;
    } cases[] = {
        {"all checked, upgrade", {}, true, std::vector<bool>{true, true, true}},
        {"second unticked, upgrade", {1}, true, std::vector<bool>{true, false, true}},
        {"all unticked, upgrade", {0, 1, 2}, true, std::vector<bool>{false, false, false}},
        {"later", {}, false, std::nullopt},
        {"closed by the frame", {1}, false, std::nullopt},
    };
    // One dialog serves all cases, so Confirm must tick the rows afresh. The first three results
    // would carry over wrongly otherwise.
    TConfirmListDlg dlg;
    for (const auto& c : cases) {
        std::optional<std::vector<bool>> got;
        QTimer::singleShot(0, &dlg, [&] {
            for (int i : c.Untick) dlg.ListView1->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
            // When Upgrade is false the case name picks the action, so renaming "later" would
            // silently test the window close twice.
            if (c.Upgrade)
                dlg.BitBtnOK->click();
            else if (std::string(c.Name) == "later")
                dlg.BitBtnIgnore->click();
            else
                dlg.close();
        });
        got = dlg.Confirm(kRows);
        EXPECT_EQ(got, c.Result) << c.Name;
    }
}
