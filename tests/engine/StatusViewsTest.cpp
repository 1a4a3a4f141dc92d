/*
 * Pins the exact strings and decisions behind the status displays by feeding the view functions
 * fixed input and comparing whole results. Tasks are built in memory through AddTestItem, so no
 * run, server or thread takes part. Adding a URL also puts tree nodes in the task's table; the
 * index-based expectations count them, while the summary figures leave them out. The numeric tests
 * sit on both sides of a limit, where a changed comparison or rounding would show first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestItems.h"
#include "engine/StatusViews.h"
#include "task/Task.h"

// The two views part only at state 6, a running download, which the detailed view shows as
// unknown. A number without a text of its own, -1 included, gives the unknown text instead of
// failing.
TEST(StatusViews, StateTextsOfBothViews)
{
    struct Case {
        int32_t Status;
        const char* Rough;
        const char* Detailed;
    };
    const std::vector<Case> cases = {
        {0, "未下载", "未下载"},       {1, "已下载", "已下载"},
        {2, "未知状态", "未知状态"},   {3, "已保存", "已保存"},
        {4, "错误", "错误"},           {5, "错误但下载200 OK", "错误但下载200 OK"},
        {6, "正在下载", "未知状态"},   {8, "未知状态", "未知状态"},
        {9, "未知状态", "未知状态"},   {10, "未知状态", "未知状态"},
        {-1, "未知状态", "未知状态"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StateText(c.Status, TStateView::Rough), c.Rough) << c.Status;
        EXPECT_EQ(StateText(c.Status, TStateView::Detailed), c.Detailed) << c.Status;
    }
}

TEST(StatusViews, DateTexts)
{
    // Dates are day counts from 1899/12/30, so one millisecond is 1/86400000 of a day.
    const double ms = 1.0 / 86400000.0;
    struct Case {
        double D;
        const char* Text;
    };
    // A zero time of day is left out of the text. Milliseconds are cut, not rounded: 86399999 ms
    // into the day still reads 23:59:59. For negative dates the fraction counts forward from the
    // whole day: -1.25 is day -1 (1899/12/29) plus 0.25 of a day, so 6:00:00.
    const std::vector<Case> cases = {
        {0.0, "1899/12/30"},
        {1.0, "1899/12/31"},
        {2.0, "1900/1/1"},
        {0.5, "1899/12/30 12:00:00"},
        {45000.0, "2023/3/15"},
        {45000.25, "2023/3/15 6:00:00"},
        {45000.0 + 9 * 3600 * 1000 * ms + 5 * 60 * 1000 * ms + 7000 * ms, "2023/3/15 9:05:07"},
        {45000.0 + 86399999 * ms, "2023/3/15 23:59:59"},
        {36526.0, "2000/1/1"},
        {-1.0, "1899/12/29"},
        {-1.25, "1899/12/29 6:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ViewDateText(c.D), c.Text) << c.D;
}

TEST(StatusViews, DetailedViewListsEveryItemWithTheTreeNodes)
{
    TTask task;
    AddTestItem(task, "http://www.a.com/news/x.htm", isWaiting, 0);
    const int32_t pic = AddTestItem(task, "http://www.a.com/pic/p.gif", isDownloading, 0, 99);
    task.SetSizeAndDate(pic, 99, 45000.5);
    const std::string text = DetailText(task);
    // Rows 1, 2, 3 and 5 are tree nodes made by adding the URLs; the second URL shares the host
    // node and brings only "pic". The number after the state text is the state itself (6), not the
    // size 99. Rows are joined by line breaks, with none after the last.
    EXPECT_EQ(text, "0,http://www.a.com/news/x.htm,未下载,0,1899/12/30,ReferId=0\n"
                    "1,,未下载,0,1899/12/30,ReferId=0\n"
                    "2,www.a.com,未下载,0,1899/12/30,ReferId=0\n"
                    "3,news,未下载,0,1899/12/30,ReferId=0\n"
                    "4,http://www.a.com/pic/p.gif,未知状态,6,2023/3/15 12:00:00,ReferId=0\n"
                    "5,pic,未下载,0,1899/12/30,ReferId=0");
    EXPECT_EQ(DetailText(TTask()), "");
}

TEST(StatusViews, RoughThreadAndPauseLines)
{
    TTask task;
    AddTestItem(task, "http://www.a.com/", isSaved);
    AddTestItem(task, "http://www.a.com/b.zip", isDownloading, 0, 20480);
    const int32_t count = task.GetCount();
    // The cases below rest on this count: two items and two tree nodes put b.zip at 3 and make 4
    // the first position past the table.
    ASSERT_EQ(count, 4);
    struct Case {
        int64_t Position;
        const char* Rough;
        const char* Pause;
    };
    const std::vector<Case> cases = {
        {0, "tag=2,Position=0,Status=3,Url=http://www.a.com/,已保存,已下载0字节",
         "tag=2,Position=0,Status=3,Url=http://www.a.com/"},
        {3, "tag=2,Position=3,Status=6,Url=http://www.a.com/b.zip,正在下载,已下载20480字节",
         "tag=2,Position=3,Status=6,Url=http://www.a.com/b.zip"},
        // A thread in its last moment stands past the table.
        {4, "tag=2,Position=4,Status=0,Url=,未下载,已下载0字节", "tag=2,Position=4,Status=0,Url="},
        {400, "tag=2,Position=400,Status=0,Url=,未下载,已下载0字节", "tag=2,Position=400,Status=0,Url="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoughThreadLine(2, c.Position, task), c.Rough);
        EXPECT_EQ(PauseLine(2, c.Position, task), c.Pause);
    }
}

TEST(StatusViews, RoughSummaryAfterARecount)
{
    TTask task;
    AddTestItem(task, "http://www.a.com/", isSaved, 0, 1000);
    AddTestItem(task, "http://www.a.com/1.htm", isDownloaded, 0, 500);
    AddTestItem(task, "http://www.a.com/2.htm", isError);
    AddTestItem(task, "http://www.a.com/3.htm", isParseError);
    AddTestItem(task, "http://www.a.com/4.htm", isWaiting);
    task.FLevel = -1;
    // No UpdateStatistics call comes first, so the summary has to bring the counts up to date
    // itself. The percentage is 2 of 5 items, and the 1500 bytes are 1000 saved plus 500
    // downloaded.
    TRoughSummary s = RoughSummary(task);
    EXPECT_EQ(s.Percent, 40);
    EXPECT_EQ(s.Lines, (std::vector<std::string>{
                           "下载网站的首页为：http://www.a.com/",
                           "下载层数为：所有层",
                           "共需下载5个文件,其中已成功下载2个,共下载1500字节。",
                           "其中1个未解析,已经解析的有1个,还有1个未下载。",
                           "下载错误文件1个,解析错误文件1个。",
                       }));
    task.FLevel = 0;
    EXPECT_EQ(RoughSummary(task).Lines[1], "层数为：0");
    task.FLevel = 3;
    EXPECT_EQ(RoughSummary(task).Lines[1], "层数为：3");
}

TEST(StatusViews, SpeedLineRoundsHalfToEvenAndTakes32Bits)
{
    struct Case {
        double Speed;
        const char* Line;
    };
    // Rounding comes before the choice of unit: 1024.5 goes to the even 1024 and stays in B/s,
    // while 1025.5 becomes 1026 and shows as 1.00KB/s. Exactly 1024 still counts as bytes.
    const std::vector<Case> cases = {
        {0.0, "下载速度=0B/s"},
        {0.5, "下载速度=0B/s"},
        {1.5, "下载速度=2B/s"},
        {2.5, "下载速度=2B/s"},
        {1024.4, "下载速度=1024B/s"},
        {1024.5, "下载速度=1024B/s"},
        {1025.5, "下载速度=1.00KB/s"},
        {4096.0, "下载速度=4.00KB/s"},
        {1048577.0, "下载速度=1.00MB/s"},
        // 2^32 + 5 wraps to 5; 2^31 reads as the most negative 32-bit number.
        {4294967301.0, "下载速度=5B/s"},
        {2147483648.0, "下载速度=-2147483648B/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeedLine(c.Speed), c.Line) << c.Speed;
}

TEST(StatusViews, SaveTimerDecisions)
{
    struct Trim {
        int Lines;
        bool Trims;
    };
    for (const Trim& t : std::vector<Trim>{{0, false}, {1000, false}, {1001, true}, {50000, true}})
        EXPECT_EQ(LogNeedsTrim(t.Lines), t.Trims) << t.Lines;

    struct Disk {
        int64_t Free;
        bool Full;
    };
    // -1: the system could not tell, so the check is skipped.
    for (const Disk& d : std::vector<Disk>{
             {104857600, false}, {104857599, true}, {0, true}, {-1, false}, {int64_t(1) << 40, false}})
        EXPECT_EQ(DiskTooFull(d.Free), d.Full) << d.Free;
    EXPECT_EQ(DiskFullMessage(), "硬盘空间不足<100MB");
}

TEST(StatusViews, StartTexts)
{
    EXPECT_EQ(StartSiteStatus("http://a.com/"), "开始下载以http://a.com/为首页的网站.");
    EXPECT_EQ(StartPageStatus("http://a.com/x.htm"), "开始下载网页http://a.com/x.htm");
}
