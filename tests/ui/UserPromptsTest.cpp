/*
 * Checks that prompts raised through the installed script take its queued answers in order and are
 * recorded.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ScriptedPrompts.h"
#include "ui/UserPrompts.h"

TEST(UserPrompts, AnInstalledScriptAnswersAndRecords)
{
    auto script = std::make_shared<TScriptedPrompts>();
    script->Confirms = {true, false};
    script->Files = {std::string("\\tmp\\a.crv"), std::nullopt};
    SetPrompts(script);
    Prompts().ShowMessage("还没有建立任务");
    EXPECT_TRUE(Prompts().ConfirmOkCancel("将删除目录.x", "Look"));
    EXPECT_FALSE(Prompts().ConfirmOkCancel("将删除目录.y", "Look"));
    EXPECT_EQ(Prompts().OpenFile("任务(*.crv)|*.crv", "*.crv", "."), std::optional<std::string>("\\tmp\\a.crv"));
    EXPECT_EQ(Prompts().OpenFile("任务(*.crv)|*.crv", "*.crv", "."), std::nullopt);
    // Uninstalled before the ASSERT, which can leave the test early; the local pointer keeps the
    // record readable.
    SetPrompts(nullptr);
    ASSERT_EQ(script->Messages().size(), 1u);
    EXPECT_EQ(script->Messages()[0], "还没有建立任务");
    EXPECT_EQ(script->Shown[0].Caption, "Corvane");
    // The message is entry 0 and the confirmations 1 and 2, so 3 is the first OpenFile.
    EXPECT_EQ(script->Shown[3].Caption, "*.crv");
}
