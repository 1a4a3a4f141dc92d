#include <gtest/gtest.h>

#include "task/NewTask.h"

TEST(NewTask, StartItemOfATypedAddress)
{
    struct Case {
        std::string typed;
        std::string url; // "" when the address is refused
    } cases[] = {
        {"http://www.a.com/", "http://www.a.com/"},
        {"http://www.a.com/x.htm#top", "http://www.a.com/x.htm"},
        {"  http://www.a.com:8080/a/  ", "http://www.a.com:8080/a/"},
        {"HTTP://WWW.A.COM/", "HTTP://WWW.A.COM/"},
        {"http://www.a.com/" + std::string(110, 'x'), "http://www.a.com/" + std::string(110, 'x')},
        // The fragment goes before the length counts.
        {"http://www.a.com/" + std::string(110, 'x') + "#" + std::string(50, 'f'),
         "http://www.a.com/" + std::string(110, 'x')},
        // Would be fetched from another address than the one stored.
        {"http://www.a.com/" + std::string(111, 'x'), ""},
        // Hosts the program would not contact as written.
        {"http://:x@evil.com/.bashrc", ""},
        {"http://www.a.com:x@evil.com/", ""},
        {"http:///a.htm", ""},
        {"https://www.a.com/", ""},
        {"www.a.com", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.url.empty()) {
            EXPECT_THROW(MakeStartItem(c.typed), EBadStartUrl);
            continue;
        }
        const TTaskItem item = MakeStartItem(c.typed);
        EXPECT_EQ(item.Url.Get(), c.url);
        EXPECT_EQ(item.Status, isWaiting);
        EXPECT_EQ(item.Kind, ikPage);
        EXPECT_EQ(item.Level, 0);
        EXPECT_EQ(item.ReferId, 0);
        EXPECT_EQ(item.OwnBase, 1);
        EXPECT_EQ(item.UpdateDone, 0);
        const double date = item.Date; // a packed field: copy before binding a reference
        EXPECT_EQ(date, 0.0);
    }
}

TEST(NewTask, TaskWithItsSettings)
{
    TNewTaskSettings s;
    s.Level = 2;
    s.PageLink = 0;
    s.Filetype = -1;
    s.PicAnyWhere = true;
    const std::string url = "http://www.a.com/a/index.htm#x";
    const auto task = MakeNewTask(url, "\\tmp\\site\\", TaskFileNameFor(url), s);
    EXPECT_EQ(task->GetCount(), 4); // start page, root, host and one folder node
    EXPECT_EQ(task->GetUrl(0), "http://www.a.com/a/index.htm");
    EXPECT_EQ(task->FindUrl("http://www.a.com/a/index.htm"), 0);
    EXPECT_EQ(task->FFileName, "www.a.com.crv");
    EXPECT_EQ(task->FSaveDir, "\\tmp\\site\\");
    EXPECT_EQ(task->FLevel, 2);
    EXPECT_EQ(task->FPageLink, 0);
    EXPECT_EQ(task->FFiletype, -1);
    EXPECT_TRUE(task->FPicAnyWhere);
    EXPECT_THROW(MakeNewTask("http://a@b/", "", "x.crv", s), EBadStartUrl);
}

// A refused address is shown without its password, and the task file proposed
// for it is named after its host, not its user.
TEST(NewTask, AddressWithAPasswordIsShownHiddenAndNamedAfterItsHost)
{
    struct Case {
        std::string typed;
        std::string shown;
        std::string fileName;
    } cases[] = {
        {"http://user:secret@www.a.com/x.htm", "http://user:***@www.a.com/x.htm", "www.a.com.crv"},
        {"http://user:secret@www.a.com:8080/", "http://user:***@www.a.com:8080/", "www.a.com.crv"},
        {"http://user:p@ss@www.a.com", "http://user:***@www.a.com", "www.a.com.crv"},
        {"  HTTP://u:pw@h.test?q#f  ", "  HTTP://u:***@h.test?q#f  ", "h.test.crv"},
        {"http://:x@evil.com/.bashrc", "http://:***@evil.com/.bashrc", "evil.com.crv"},
        {"http://www.a.com:x@evil.com/", "http://www.a.com:***@evil.com/", "evil.com.crv"},
        // No password: nothing to hide.
        {"http://user@www.a.com/", "http://user@www.a.com/", "www.a.com.crv"},
        {"http://www.a.com/a@b:c", "http://www.a.com/a@b:c", "www.a.com.crv"},
        {"http://www.a.com:8080/x", "http://www.a.com:8080/x", "www.a.com.crv"},
        // Not an "http://" address: the local path rule's folder of no host.
        {"www.a.com", "www.a.com", "_.crv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(HiddenPassword(c.typed), c.shown);
        EXPECT_EQ(TaskFileNameFor(c.typed), c.fileName);
    }
    try {
        MakeStartItem("http://user:secret@www.a.com/");
        ADD_FAILURE() << "refused";
    } catch (const EBadStartUrl& e) {
        EXPECT_EQ(std::string(e.what()), "无法下载的网址: http://user:***@www.a.com/");
    }
}
