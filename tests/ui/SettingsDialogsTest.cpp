/*
 * Opens the three settings dialogs modally and answers them from inside their own event loop, then
 * checks what reached the program-wide Settings(). Opening a dialog copies the settings into its
 * controls, and only OK copies them back. Changes to controls therefore have to be made in the
 * function given to ExecAnswered; anything typed earlier is overwritten. Settings and prompts are
 * shared by the whole process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <memory>
#include <string>
#include <vector>

#include "ModalAnswer.h"
#include "ScriptedPrompts.h"
#include "task/Settings.h"
#include "ui/PagesSetUnit.h"
#include "ui/SimpleSetUnit.h"
#include "ui/UpdateSetUnit.h"
#include "ui/UserPrompts.h"

namespace {

// Holds one instance of each dialog for the length of a test, so repeated openings reuse the same
// controls and reveal values left over from an earlier opening.
class SettingsDialogsTest : public ::testing::Test {
protected:
    // The dialogs are members and already built when this body runs. Resetting the settings
    // afterwards is still in time, because the controls are filled on opening.
    SettingsDialogsTest()
    {
        ResetSettings();
        SetPrompts(FPrompts);
    }
    // The body runs before the members are destroyed, so the scripted prompts are withdrawn while
    // they still exist, and changed settings do not leak into the next test.
    ~SettingsDialogsTest() override
    {
        SetPrompts(nullptr);
        ResetSettings();
    }

    // Check boxes and push buttons are both QAbstractButton, so one lookup covers them; line edits
    // come second. A missing control is reported with ADD_FAILURE, because googletest's fatal
    // assertions cannot be used in a function that returns a value.
    std::string Text(QWidget& Dialog, const char* Name)
    {
        if (auto* b = Dialog.findChild<QAbstractButton*>(Name)) return b->text().toStdString();
        if (auto* e = Dialog.findChild<QLineEdit*>(Name)) return e->text().toStdString();
        ADD_FAILURE() << "no control " << Name;
        return {};
    }

    std::shared_ptr<TScriptedPrompts> FPrompts = std::make_shared<TScriptedPrompts>();
    TSimpleSetDlg FSimple;
    TUpdateSetDlg FUpdate;
    TPagesSetDlg FPages;
};

} // namespace

TEST_F(SettingsDialogsTest, ControlsCarryTheirNamesAndCaptions)
{
    // The dialog is part of each case because names repeat: BitBtn1 and BitBtn2 exist in two of
    // the dialogs.
    struct Case {
        QWidget* dialog;
        const char* name;
        const char* text;
    } cases[] = {
        {&FSimple, "CheckBoxUpdate", "自动更新非网页文件"},
        {&FSimple, "BitBtn1", "OK"},
        {&FSimple, "BitBtn2", "Cancel"},
        {&FUpdate, "CheckBoxNoStatic", "不更新静态网页"},
        {&FUpdate, "CheckBoxNoError", "不更新错误网页"},
        {&FUpdate, "BitBtn1", "OK"},
        {&FUpdate, "BitBtn2", "Cancel"},
        {&FPages, "CheckBoxSysCookies", "自动使用系统Cookies"},
        {&FPages, "CheckBoxRefuseCookiesUrl", "拒绝包含下列字符串的链接"},
        {&FPages, "OKBtn", "OK"},
        {&FPages, "CancelBtn", "Cancel"},
        {&FPages, "HelpBtn", "&Help"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(*c.dialog, c.name), c.text) << c.name;
    EXPECT_NE(FSimple.findChild<QLineEdit*>("EditLevel"), nullptr);
    EXPECT_NE(FSimple.findChild<QLineEdit*>("EditNumOfThread"), nullptr);
    EXPECT_NE(FPages.findChild<QLineEdit*>("EditCookiesUrl"), nullptr);

    EXPECT_EQ(FSimple.windowTitle().toStdString(), "简单设置");
    EXPECT_EQ(FUpdate.windowTitle().toStdString(), "更新设置");
    EXPECT_EQ(FPages.windowTitle().toStdString(), "Tabbed Notebook Dialog");
    EXPECT_EQ(FPages.size(), QSize(427, 300));

    struct Group {
        TRadioGroup* group;
        const char* name;
        const char* caption;
        std::vector<std::string> items;
    } groups[] = {
        {FSimple.RadioGroupFiletype, "RadioGroupFiletype", "下载内容", {"下载网页及图片", "只下载网页", "下载所有内容"}},
        {FSimple.RadioGroupPageLink, "RadioGroupPageLink", "下载范围",
         {"当前网站(包含几个连续的域名)", "当前域名", "只下载当前目录"}},
        {FSimple.RadioGroupPicAnyWhere, "RadioGroupPicAnyWhere", "网页中图片的位置",
         {"只下载本站的图片和内嵌文件", "也下载其他网站的图片"}},
    };
    for (const auto& g : groups) {
        EXPECT_EQ(FSimple.findChild<TRadioGroup*>(g.name), g.group);
        EXPECT_EQ(g.group->title().toStdString(), g.caption);
        std::vector<std::string> items;
        // Items are gathered as a list and compared in order, since a choice is stored by its
        // position: picking index 2 under 下载内容 must mean the third text, 下载所有内容.
        for (auto* b : g.group->findChildren<QAbstractButton*>()) items.push_back(b->text().toStdString());
        EXPECT_EQ(items, g.items) << g.name;
    }

    // Fatal, because the tabs are then read by index. The second and third pages must exist but
    // hold no widgets.
    ASSERT_EQ(FPages.PageControl1->count(), 3);
    EXPECT_EQ(FPages.PageControl1->tabText(0).toStdString(), "系统设置");
    EXPECT_EQ(FPages.PageControl1->tabText(1).toStdString(), "TabSheet2");
    EXPECT_EQ(FPages.PageControl1->tabText(2).toStdString(), "TabSheet3");
    EXPECT_TRUE(FPages.TabSheet2->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(FPages.TabSheet3->findChildren<QWidget*>().isEmpty());
}

TEST_F(SettingsDialogsTest, EveryDialogOpensWithTheDefaults)
{
    // Texts typed before the opening are replaced by the settings.
    FSimple.EditLevel->setText("2");
    FSimple.EditNumOfThread->setText("1");
    // Nothing is clicked in here, so ExecAnswered cancels the dialog once the checks are done.
    ExecAnswered(FSimple, [&] {
        EXPECT_EQ(FSimple.EditLevel->text().toStdString(), "-1");
        EXPECT_EQ(FSimple.EditNumOfThread->text().toStdString(), "10");
        EXPECT_TRUE(FSimple.CheckBoxUpdate->isChecked());
        EXPECT_EQ(FSimple.RadioGroupFiletype->ItemIndex(), 0);
        // Index 1, not the first item: the default range is the current host.
        EXPECT_EQ(FSimple.RadioGroupPageLink->ItemIndex(), 1);
        EXPECT_EQ(FSimple.RadioGroupPicAnyWhere->ItemIndex(), 0);
    });
    ExecAnswered(FPages, [&] {
        EXPECT_TRUE(FPages.CheckBoxSysCookies->isChecked());
        EXPECT_TRUE(FPages.CheckBoxRefuseCookiesUrl->isChecked());
        EXPECT_EQ(FPages.EditCookiesUrl->text().toStdString(), "cookies.asp?");
    });
    ExecAnswered(FUpdate, [&] {
        EXPECT_TRUE(FUpdate.CheckBoxNoStatic->isChecked());
        EXPECT_TRUE(FUpdate.CheckBoxNoError->isChecked());
    });
}

// OK with the two texts typed, the box unticked and the last item of every
// group chosen; a text that is no whole number shows its error, stores
// nothing from its step on, and the dialog still closes as confirmed.
TEST_F(SettingsDialogsTest, SimpleSettingsOkStoresTheTypedValues)
{
    // restStored tells whether the check box and the three groups, which come after both numbers,
    // were stored. The thread count is limited to 1..10, so "-3" gives 1 and "500" gives 10, while
    // the level is taken as typed, even -7. In "3" / "x" the level 3 is already stored when the
    // second text fails; in "abc" / "5" the first failure keeps the valid 5 from being stored.
    // 2147483648 is one more than a 32-bit int can hold.
    struct Case {
        const char* level;
        const char* threads;
        int storedLevel;
        int storedThreads;
        bool restStored;
        const char* message;
    } cases[] = {
        {"-1", "0", -1, 1, true, nullptr},
        {"-1", "-3", -1, 1, true, nullptr},
        {"-1", "1", -1, 1, true, nullptr},
        {"-1", "5", -1, 5, true, nullptr},
        {"-1", "7", -1, 7, true, nullptr},
        {"-1", "10", -1, 10, true, nullptr},
        {"-1", "11", -1, 10, true, nullptr},
        {"-1", "500", -1, 10, true, nullptr},
        {"-1", "+7", -1, 7, true, nullptr},
        {"-7", "5", -7, 5, true, nullptr},
        {"-1", "abc", -1, 10, false, "'abc' is not a valid integer value"},
        {"3", "x", 3, 10, false, "'x' is not a valid integer value"},
        {"abc", "5", -1, 10, false, "'abc' is not a valid integer value"},
        {"-1", "2147483648", -1, 10, false, "'2147483648' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        // Each round starts from the defaults, because the checks for values not stored expect
        // exactly those.
        ResetSettings();
        FPrompts->Shown.clear();
        const int result = ExecAnswered(FSimple, [&] {
            FSimple.EditLevel->setText(c.level);
            FSimple.EditNumOfThread->setText(c.threads);
            FSimple.CheckBoxUpdate->setChecked(false);
            FSimple.RadioGroupFiletype->SetItemIndex(2);
            FSimple.RadioGroupPageLink->SetItemIndex(2);
            FSimple.RadioGroupPicAnyWhere->SetItemIndex(1);
            FSimple.BitBtn1->click();
        });
        const std::string where = std::string(c.level) + " / " + c.threads;
        EXPECT_EQ(result, QDialog::Accepted) << where;
        EXPECT_EQ(Settings().Level.load(), c.storedLevel) << where;
        EXPECT_EQ(Settings().NumOfThread.load(), c.storedThreads) << where;
        // The default is true and the box was unticked, so a stored value reads false; hence the
        // negation.
        EXPECT_EQ(Settings().AutoUpdate.load(), !c.restStored) << where;
        EXPECT_EQ(Settings().Filetype.load(), c.restStored ? ftEverything : ftPagesAndPictures) << where;
        EXPECT_EQ(Settings().PageLink.load(), c.restStored ? plDirectory : plHost) << where;
        EXPECT_EQ(Settings().PicAnyWhere.load(), c.restStored) << where;
        const std::vector<std::string> messages = c.message ? std::vector<std::string>{c.message}
                                                            : std::vector<std::string>{};
        // The whole list is compared, so a failing text must raise exactly one message and a valid
        // pair none.
        EXPECT_EQ(FPrompts->Messages(), messages) << where;
        if (c.message) {
            EXPECT_EQ(FPrompts->Shown[0].Caption, "Corvane");
        }
    }
}

TEST_F(SettingsDialogsTest, ValuesNoRadioItemStandsForShowNoItemAndStayOnOk)
{
    // Neither number belongs to a radio item, so the groups must show no selection (-1). OK must
    // then leave the old value alone and not store the -1.
    Settings().Filetype = 5;
    Settings().PageLink = 9;
    const int result = ExecAnswered(FSimple, [&] {
        EXPECT_EQ(FSimple.RadioGroupFiletype->ItemIndex(), -1);
        EXPECT_EQ(FSimple.RadioGroupPageLink->ItemIndex(), -1);
        FSimple.BitBtn1->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(Settings().Filetype.load(), 5);
    EXPECT_EQ(Settings().PageLink.load(), 9);
}

// Cancel, or closing by the window frame, after every control changed:
// nothing is stored, and the next opening shows the settings again.
TEST_F(SettingsDialogsTest, CancelStoresNothing)
{
    // The second round has no reset before it: it relies on the first having stored nothing, and
    // would fail otherwise.
    for (bool byFrame : {false, true}) {
        const int simple = ExecAnswered(FSimple, [&] {
            FSimple.EditLevel->setText("4");
            FSimple.EditNumOfThread->setText("3");
            FSimple.CheckBoxUpdate->setChecked(false);
            FSimple.RadioGroupFiletype->SetItemIndex(1);
            FSimple.RadioGroupPageLink->SetItemIndex(0);
            FSimple.RadioGroupPicAnyWhere->SetItemIndex(1);
            // close() returns a bool and click() nothing; the cast gives both branches of the
            // conditional the same type, void.
            byFrame ? (void)FSimple.close() : FSimple.BitBtn2->click();
        });
        const int update = ExecAnswered(FUpdate, [&] {
            FUpdate.CheckBoxNoStatic->setChecked(false);
            FUpdate.CheckBoxNoError->setChecked(false);
            byFrame ? (void)FUpdate.close() : FUpdate.BitBtn2->click();
        });
        const int pages = ExecAnswered(FPages, [&] {
            FPages.CheckBoxSysCookies->setChecked(false);
            FPages.CheckBoxRefuseCookiesUrl->setChecked(false);
            FPages.EditCookiesUrl->setText("other");
            byFrame ? (void)FPages.close() : FPages.CancelBtn->click();
        });
        EXPECT_EQ(simple, QDialog::Rejected) << byFrame;
        EXPECT_EQ(update, QDialog::Rejected) << byFrame;
        EXPECT_EQ(pages, QDialog::Rejected) << byFrame;
        // These are the defaults, each different from what was just entered, so a single stored
        // control would be noticed.
        EXPECT_EQ(Settings().Level.load(), -1);
        EXPECT_EQ(Settings().NumOfThread.load(), 10);
        EXPECT_TRUE(Settings().AutoUpdate.load());
        EXPECT_EQ(Settings().Filetype.load(), ftPagesAndPictures);
        EXPECT_EQ(Settings().PageLink.load(), plHost);
        EXPECT_FALSE(Settings().PicAnyWhere.load());
        EXPECT_TRUE(Settings().NoStatic.load());
        EXPECT_TRUE(Settings().NoError.load());
        EXPECT_TRUE(Settings().SysCookies.load());
        EXPECT_TRUE(Settings().RefuseCookiesUrl.load());
        EXPECT_EQ(Settings().CookiesUrl.Get(), "cookies.asp?");
        // The same dialog object still held the rejected entries, so seeing the defaults here
        // proves that opening refills the controls.
        ExecAnswered(FSimple, [&] {
            EXPECT_EQ(FSimple.EditLevel->text().toStdString(), "-1");
            EXPECT_EQ(FSimple.EditNumOfThread->text().toStdString(), "10");
            EXPECT_TRUE(FSimple.CheckBoxUpdate->isChecked());
            EXPECT_EQ(FSimple.RadioGroupFiletype->ItemIndex(), 0);
            EXPECT_EQ(FSimple.RadioGroupPageLink->ItemIndex(), 1);
            EXPECT_EQ(FSimple.RadioGroupPicAnyWhere->ItemIndex(), 0);
        });
        ExecAnswered(FPages, [&] { EXPECT_EQ(FPages.EditCookiesUrl->text().toStdString(), "cookies.asp?"); });
        ExecAnswered(FUpdate, [&] { EXPECT_TRUE(FUpdate.CheckBoxNoError->isChecked()); });
    }
}

TEST_F(SettingsDialogsTest, UpdateAndOtherSettingsOkStoreTheirControls)
{
    // Only one of the two boxes is changed, which shows that OK stores each box in its own setting
    // and does not mix them up.
    EXPECT_EQ(ExecAnswered(FUpdate, [&] {
                  FUpdate.CheckBoxNoStatic->setChecked(false);
                  FUpdate.BitBtn1->click();
              }),
              QDialog::Accepted);
    EXPECT_FALSE(Settings().NoStatic.load());
    EXPECT_TRUE(Settings().NoError.load());
    ExecAnswered(FUpdate, [&] { EXPECT_FALSE(FUpdate.CheckBoxNoStatic->isChecked()); });

    // The help button does nothing: the dialog stays open and unchanged.
    EXPECT_EQ(ExecAnswered(FPages, [&] {
                  FPages.CheckBoxSysCookies->setChecked(false);
                  FPages.EditCookiesUrl->clear();
                  FPages.HelpBtn->click();
                  EXPECT_TRUE(FPages.isVisible());
                  // Checked while the dialog is still open: the box is already unticked, yet the
                  // setting must not change before OK.
                  EXPECT_TRUE(Settings().SysCookies.load());
                  FPages.OKBtn->click();
              }),
              QDialog::Accepted);
    EXPECT_FALSE(Settings().SysCookies.load());
    EXPECT_TRUE(Settings().RefuseCookiesUrl.load());
    // An emptied field is stored as an empty text and does not fall back to the default
    // "cookies.asp?".
    EXPECT_EQ(Settings().CookiesUrl.Get(), "");
    ExecAnswered(FPages, [&] {
        EXPECT_FALSE(FPages.CheckBoxSysCookies->isChecked());
        EXPECT_EQ(FPages.EditCookiesUrl->text().toStdString(), "");
    });

    // Opens and confirms the dialog without an edit, so the text travels from the setting to the
    // control and back. The bytes must come out unchanged, which a conversion through a local
    // 8-bit encoding would not ensure.
    Settings().CookiesUrl.Set("\xE7\x99\xBB\xE5\xBD\x95.asp"); // 登录.asp
    ExecAnswered(FPages, [&] { FPages.OKBtn->click(); });
    EXPECT_EQ(Settings().CookiesUrl.Get(), "\xE7\x99\xBB\xE5\xBD\x95.asp");
    // Covers the whole test: neither storing nor the help button may raise a box.
    EXPECT_TRUE(FPrompts->Shown.empty());
}
