// The whole upgrade command against local update servers, with the window's
// part answered by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/FileDates.h"
#include "platform/Pacing.h"
#include "task/Settings.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/update/UpgradeFixture.h"
#include "update/Update.h"

namespace {

const std::string kChecking = "正在检查升级信息，请稍侯...";
const std::string kLatest = "已是最新版本，无需升级。";
const std::string kNoServer = "升级网站不通或未找到升级信息文件";

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Local files that stop the check at one name until the connection is
// aborted, noting every name asked about.
class THoldingFiles : public TLocalFiles {
public:
    explicit THoldingFiles(std::string HoldAt) : FHoldAt(std::move(HoldAt)) {}
    bool Exists(const std::string& Name) const override
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FAsked.push_back(Name);
        }
        if (Name == FHoldAt) {
            Reached.Set();
            Released.WaitFor(std::chrono::seconds(60));
        }
        return false;
    }
    TFileVersion Version(const std::string&) const override { return {}; }
    TDateTime Age(const std::string&) const override { return 0; }
    std::vector<std::string> Asked() const
    {
        std::lock_guard<std::mutex> guard(FLock);
        return FAsked;
    }

    mutable TEvent Reached;
    mutable TEvent Released;

private:
    std::string FHoldAt;
    mutable std::mutex FLock;
    mutable std::vector<std::string> FAsked;
};

// A connection that sets an event when the command aborts it.
class TAbortTellingHttp : public TUpdateHttp {
public:
    TAbortTellingHttp(TUpdateHttp& Http, TEvent& Aborted) : FHttp(Http), FAborted(Aborted) {}
    void SetProxy(const std::string& Host, int Port) override { FHttp.SetProxy(Host, Port); }
    void SetFollowRedirects(bool Follow) override { FHttp.SetFollowRedirects(Follow); }
    std::string Get(const std::string& Url, int64_t MaxBytes, TUpdateFetch What) override
    {
        return FHttp.Get(Url, MaxBytes, What);
    }
    int64_t Head(const std::string& Url) override { return FHttp.Head(Url); }
    void Abort() override
    {
        FHttp.Abort();
        FAborted.Set();
    }

private:
    TUpdateHttp& FHttp;
    TEvent& FAborted;
};

// Local files whose look-up fails with something that is no exception class.
class TThrowingFiles : public TLocalFiles {
public:
    bool Exists(const std::string&) const override { throw 42; }
    TFileVersion Version(const std::string&) const override { return {}; }
    TDateTime Age(const std::string&) const override { return 0; }
};

std::filesystem::perms Permissions(const std::string& path)
{
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

std::vector<std::string> Targets(const std::vector<TTestRequest>& requests)
{
    std::vector<std::string> out;
    for (const TTestRequest& r : requests) out.push_back(r.Method + " " + r.Target);
    return out;
}

} // namespace

class TCommandTest : public TUpgradeTest {
protected:
    // Three program files, each older than its listed copy, published on Server.
    std::string ThreeNewerFiles()
    {
        WriteLocal("bin/corvane", "old program", "2020/1/1");
        WriteLocal("data/a.dat", "old a", "2020/1/1");
        WriteLocal("b.txt", "old b", "2020/1/1");
        const TListedFile p = Publish(Server, "/files/corvane", "bin/corvane", "1.2.0.0", "2024/5/1", "new program", "Corvane");
        const TListedFile a = Publish(Server, "/files/a.dat", "data/a.dat", "0.0.0.0", "2024/5/2", "new a", "Data A");
        const TListedFile b = Publish(Server, "/files/b.txt", "b.txt", "3.4.5.6", "2024/5/3", "new b", "Text B");
        return ListText("bin/corvane,data/a.dat,b.txt", SectionText(p) + SectionText(a) + SectionText(b));
    }
};

TEST_F(TCommandTest, BothServersFailing)
{
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    // Each server's failure follows the message.
    EXPECT_EQ(Ui.Texts(TUiKind::Message),
              std::vector<std::string>{"升级网站不通或未找到升级信息文件\n" + Server.Url("/update/xupdate.txt") +
                                       ": HTTP/1.1 404 Not Found\n" + Fallback.Url("/update/xupdate.txt") +
                                       ": HTTP/1.1 404 Not Found"});
    EXPECT_EQ(Ui.Texts(TUiKind::Status), (std::vector<std::string>{kChecking, "升级网站不通"}));
    EXPECT_EQ(Ui.EnabledStates(), (std::vector<bool>{false, true})) << Ui.Dump();
    EXPECT_EQ(Server.RequestsFor("/update/xupdate.txt").size(), 1u);
    EXPECT_EQ(Fallback.RequestsFor("/update/xupdate.txt").size(), 1u);
    EXPECT_EQ(Settings().HomeUrl.Get(), Fallback.BaseUrl());
    EXPECT_EQ(Ui.Count(TUiKind::Confirm), 0u);
}

TEST_F(TCommandTest, FallbackServerAnswersAndStaysInUse)
{
    WriteLocal("app.bin", "old", "2020/1/1");
    const TListedFile f = Publish(Fallback, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "new", "App");
    SetList(Fallback, ListText("app.bin", SectionText(f)));
    Ui.Dismiss = true;
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    ASSERT_EQ(Ui.Rows().size(), 1u) << Ui.Dump();
    EXPECT_EQ(Ui.Rows()[0].FileName, "app.bin");
    EXPECT_EQ(Settings().HomeUrl.Get(), Fallback.BaseUrl());

    // The next check of the same run of the program starts at the second server.
    RunCommand(upgrade);
    EXPECT_EQ(Server.RequestsFor("/update/xupdate.txt").size(), 1u);
    EXPECT_EQ(Fallback.RequestsFor("/update/xupdate.txt").size(), 2u);
    EXPECT_EQ(Ui.EnabledStates(), (std::vector<bool>{false, true, false, true}));
}

TEST_F(TCommandTest, RedirectsAreFollowedOnlyForTheNewFiles)
{
    WriteLocal("app.bin", "old", "2020/1/1");
    const TListedFile f = Publish(Fallback, "/real/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "new", "App");
    const TListedFile moved{f.Name, f.Version, f.Date, Fallback.Url("/app.bin"), f.Description};
    // HEAD, which asks for the size, follows no redirect; the download does.
    TTestRoute route;
    route.Handler = [](const TTestRequest& r) {
        TTestRoute answer;
        if (r.Method == "HEAD") {
            answer.Body = "new";
        } else {
            answer.Status = 302;
            answer.Headers.emplace_back("Location", "/real/app.bin");
        }
        return answer;
    };
    Fallback.SetRoute("/app.bin", route);
    Fallback.SetRedirect("/app.bin.sig", "/real/app.bin.sig");
    // A file whose HEAD answers with a redirect is not offered, although its target would answer.
    WriteLocal("data.dat", "old", "2020/1/1");
    const TListedFile data = Publish(Fallback, "/real/data.dat", "data.dat", "1.0.0.0", "2024/5/1", "new data", "Data");
    const TListedFile dataMoved{data.Name, data.Version, data.Date, Fallback.Url("/data.dat"), data.Description};
    Fallback.SetRedirect("/data.dat", "/real/data.dat");
    const std::string list = ListText("app.bin,data.dat", SectionText(moved) + SectionText(dataMoved));
    // A list that answers with a redirect counts as not found.
    Server.SetRedirect("/update/xupdate.txt", "/list.txt");
    Server.SetFile("/list.txt", list);
    SetList(Fallback, list);
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    EXPECT_TRUE(Server.RequestsFor("/list.txt").empty());
    EXPECT_EQ(Ui.Count(TUiKind::End), 1u) << Ui.Dump();
    EXPECT_EQ(ReadLocal("app.bi_"), "new");
    ASSERT_EQ(Ui.Rows().size(), 1u);
    EXPECT_EQ(Ui.Rows()[0].FileName, "app.bin");
    EXPECT_EQ(Targets(Fallback.RequestsFor("/data.dat")), std::vector<std::string>{"HEAD /data.dat"});
    EXPECT_TRUE(Fallback.RequestsFor("/real/data.dat").empty());
    EXPECT_EQ(ReadLocal("data.da_"), "<none>");
    EXPECT_EQ(ReadLocal("Self_del.bat").find("data"), std::string::npos);
}

TEST_F(TCommandTest, RedirectsAreRefusedAgainAfterTheDownloads)
{
    WriteLocal("app.bin", "old", "2020/1/1");
    const TListedFile f = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "new", "App");
    const std::string list = ListText("app.bin", SectionText(f));
    struct TCase {
        const char* What;
        bool Signed;
    };
    const TCase cases[] = {{"after the files are in", true}, {"after a download failed", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Settings().HomeUrl.Set(Server.BaseUrl());
        SetList(Server, list);
        Server.SetFile("/app.bin.sig", c.Signed ? SignatureFor(MakerKeys(), "app.bin", "1.0.0.0", "2024/5/1", "new")
                                                : std::string("no signature\n"));
        {
            TAnsweringUi ui;
            TOnlineUpgrade upgrade(ui, Services());
            RunCommand(upgrade);
            ASSERT_EQ(ui.Count(TUiKind::End), c.Signed ? 1u : 0u) << ui.Dump();
            ASSERT_EQ(ui.Count(TUiKind::Error), c.Signed ? 0u : 1u) << ui.Dump();
        }
        // The next command on the same connection does not follow the list's redirect.
        Server.SetRedirect("/update/xupdate.txt", "/list.txt");
        Server.SetFile("/list.txt", list);
        Server.ClearRequests();
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(ui.Texts(TUiKind::Message),
                  std::vector<std::string>{kNoServer + "\n" + Server.Url("/update/xupdate.txt") + ": HTTP/1.1 302 Found\n" +
                                           Fallback.Url("/update/xupdate.txt") + ": HTTP/1.1 404 Not Found"})
            << ui.Dump();
        EXPECT_TRUE(Server.RequestsFor("/list.txt").empty());
    }
}

TEST_F(TCommandTest, NothingNewer)
{
    struct TCase {
        const char* What;
        bool HeadFails;
        const char* LocalDate;
    };
    const TCase cases[] = {
        {"every file current", false, "2024/5/1"},
        {"every HEAD failing", true, "2020/1/1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        WriteLocal("app.bin", "old", c.LocalDate);
        const TListedFile f = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "new", "App");
        if (c.HeadFails) {
            TTestRoute refuse;
            refuse.Head = THeadMode::Refuse;
            Server.SetRoute("/app.bin", refuse);
        }
        SetList(Server, ListText("app.bin", SectionText(f)));
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(ui.Texts(TUiKind::Status), (std::vector<std::string>{kChecking, kLatest}));
        EXPECT_EQ(ui.Texts(TUiKind::Message), std::vector<std::string>{kLatest});
        // The menu item stays disabled until the program starts anew.
        EXPECT_EQ(ui.EnabledStates(), std::vector<bool>{false});
        EXPECT_EQ(ui.Count(TUiKind::Confirm), 0u);
    }
}

TEST_F(TCommandTest, RowsStandForTheOfferedFilesInListOrder)
{
    WriteLocal("a.bin", "old", "2020/1/1");
    WriteLocal("current.bin", "same", "2024/5/1");
    WriteLocal("c.bin", "old", "2020/1/1");
    const TListedFile a = Publish(Server, "/a.bin", "a.bin", "1.2.3.4", "2024/5/1", "aaaa", "File A");
    const TListedFile cur = Publish(Server, "/current.bin", "current.bin", "1.0.0.0", "2024/5/1", "x", "Current");
    const TListedFile c = Publish(Server, "/c.bin", "c.bin", "70000.0.0.1", "2024/12/31", "ccc", "File C");
    // The server announces no length for c.bin.
    TTestRoute noLength;
    noLength.Body = "ccc";
    noLength.NoContentLength = true;
    Server.SetRoute("/c.bin", noLength);
    SetList(Server, ListText("a.bin,current.bin,c.bin", SectionText(a) + SectionText(cur) + SectionText(c)));
    Ui.Dismiss = true;
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    const std::vector<TConfirmRow> rows = Ui.Rows();
    ASSERT_EQ(rows.size(), 2u) << Ui.Dump();
    EXPECT_EQ(rows[0].Caption, "File A");
    EXPECT_EQ(rows[0].Size, "4");
    EXPECT_EQ(rows[0].Version, "1.2.3.4");
    EXPECT_EQ(rows[0].Date, "2024/5/1");
    EXPECT_EQ(rows[0].FileName, "a.bin");
    EXPECT_EQ(rows[1].Caption, "File C");
    EXPECT_EQ(rows[1].Size, "0");
    EXPECT_EQ(rows[1].Version, "4464.0.0.1");
    EXPECT_EQ(rows[1].Date, "2024/12/31");
    EXPECT_EQ(rows[1].FileName, "c.bin");
    EXPECT_TRUE(Server.RequestsFor("/current.bin").empty());
}

TEST_F(TCommandTest, AllRowsUncheckedDownloadNothing)
{
    SetList(Server, ThreeNewerFiles());
    const std::vector<std::string> before = FolderNames();
    Ui.Checks = std::vector<bool>{false, false, false};
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    EXPECT_EQ(Ui.Texts(TUiKind::Status).back(), "没有下载文件");
    EXPECT_EQ(Ui.Texts(TUiKind::Message), std::vector<std::string>{"没有下载文件"});
    EXPECT_EQ(Ui.EnabledStates(), (std::vector<bool>{false, true}));
    EXPECT_EQ(FolderNames(), before);
    EXPECT_EQ(Targets(Server.RequestsFor("/files/corvane")), std::vector<std::string>{"HEAD /files/corvane"});
    EXPECT_TRUE(Starter.Started().empty());
}

TEST_F(TCommandTest, LaterDownloadsNothing)
{
    SetList(Server, ThreeNewerFiles());
    const std::vector<std::string> before = FolderNames();
    Ui.Dismiss = true;
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    EXPECT_EQ(Ui.Rows().size(), 3u);
    EXPECT_EQ(Ui.EnabledStates(), (std::vector<bool>{false, true}));
    EXPECT_EQ(Ui.Count(TUiKind::Message), 0u);
    EXPECT_EQ(FolderNames(), before);
    for (const TTestRequest& r : Server.Requests()) {
        if (r.Target != "/update/xupdate.txt") {
            EXPECT_NE(r.Method, "GET") << r.Target;
        }
    }
    EXPECT_EQ(Server.RequestsFor("/update/xupdate.txt").size(), 1u);
}

TEST_F(TCommandTest, SomeRowsCheckedDownloadTheirOwnFilesAndEndTheProgram)
{
    SetList(Server, ThreeNewerFiles());
    Ui.Checks = std::vector<bool>{true, false, true};
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    ASSERT_EQ(Ui.Count(TUiKind::Error), 0u) << Ui.Dump();
    EXPECT_EQ(ReadLocal("bin/corvan_"), "new program");
    EXPECT_EQ(ReadLocal("data/a.da_"), "<none>");
    EXPECT_EQ(ReadLocal("b.tx_"), "new b");
    EXPECT_EQ(ReadLocal("bin/corvane"), "old program");
    EXPECT_EQ(FileAge(Folder.Path() + "b.tx_"), 45415.0); // 3 May 2024
    EXPECT_EQ(Targets(Server.RequestsFor("/files/a.dat")), std::vector<std::string>{"HEAD /files/a.dat"});

    const std::string script = ReadLocal("Self_del.bat");
    EXPECT_NE(script.find("kill -0 424242"), std::string::npos) << script;
    EXPECT_NE(script.find("mv -f './bin/corvan_' './bin/corvane'\n"), std::string::npos) << script;
    EXPECT_NE(script.find("mv -f './b.tx_' './b.txt'\n"), std::string::npos) << script;
    EXPECT_EQ(script.find("a.da_"), std::string::npos) << script;
    EXPECT_NE(script.find("then exec './bin/corvane' </dev/null"), std::string::npos) << script;
    EXPECT_EQ(Starter.Started(), (std::vector<std::vector<std::string>>{{"/bin/sh", Folder.Native() + "/Self_del.bat"}}));

    const std::string done = "下载完毕，如果成功的话，将在退出后自动启动新程序。";
    EXPECT_EQ(Ui.Texts(TUiKind::Status).back(), done);
    const std::vector<TUiCall> calls = Ui.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3].Kind, TUiKind::Success);
    EXPECT_EQ(calls[calls.size() - 3].Text, done);
    EXPECT_EQ(calls[calls.size() - 3].Caption, "升级成功！");
    EXPECT_EQ(calls[calls.size() - 2].Kind, TUiKind::Save);
    EXPECT_EQ(calls[calls.size() - 1].Kind, TUiKind::End);
    EXPECT_EQ(Ui.EnabledStates(), std::vector<bool>{false});
}

TEST_F(TCommandTest, RunActiveDeclines)
{
    SetList(Server, ThreeNewerFiles());
    {
        SCOPED_TRACE("at the start");
        TAnsweringUi ui;
        ui.RunActiveAnswers = {true};
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(ui.Texts(TUiKind::Message), std::vector<std::string>{kUpgradeRunActiveMsg});
        EXPECT_EQ(ui.EnabledStates(), (std::vector<bool>{false, true}));
        EXPECT_EQ(Server.RequestCount(), 0u);
    }
    {
        SCOPED_TRACE("when the files are in");
        TAnsweringUi ui;
        ui.RunActiveAnswers = {false, true};
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(ui.Texts(TUiKind::Message), std::vector<std::string>{kUpgradeRunActiveMsg});
        EXPECT_EQ(ui.EnabledStates(), (std::vector<bool>{false, true}));
        EXPECT_EQ(ReadLocal("b.tx_"), "new b");
        EXPECT_EQ(ReadLocal("Self_del.bat"), "<none>");
        EXPECT_EQ(ui.Count(TUiKind::Save), 0u);
        EXPECT_EQ(ui.Count(TUiKind::Success), 0u);
        EXPECT_EQ(ui.Count(TUiKind::End), 0u);
        EXPECT_TRUE(Starter.Started().empty());
    }
}

TEST_F(TCommandTest, FailedSaveKeepsTheProgramRunning)
{
    SetList(Server, ThreeNewerFiles());
    Ui.SaveAnswer = "无法写入文件 site.crv: No space left on device";
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    EXPECT_EQ(Ui.Texts(TUiKind::Error), std::vector<std::string>{"无法写入文件 site.crv: No space left on device"});
    EXPECT_EQ(Ui.Count(TUiKind::End), 0u);
    EXPECT_TRUE(Starter.Started().empty());
    EXPECT_EQ(ReadLocal("Self_del.bat"), "<none>");
    EXPECT_EQ(Ui.EnabledStates(), std::vector<bool>{false});
}

TEST_F(TCommandTest, MalformedListEndsTheCommandWithItsMessage)
{
    WriteLocal("app.bin", "old", "2020/1/1");
    const TListedFile f = Publish(Server, "/app.bin", "app.bin", "1.2.3", "2024/5/1", "new", "App");
    SetList(Server, ListText("app.bin", SectionText(f)));
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    EXPECT_EQ(Ui.Texts(TUiKind::Error), std::vector<std::string>{"'' is not a valid integer value"});
    EXPECT_EQ(Ui.EnabledStates(), std::vector<bool>{false});
    EXPECT_EQ(Ui.Count(TUiKind::Confirm), 0u);
}

TEST_F(TCommandTest, ProxyCarriesEveryRequest)
{
    TTestHttpServer proxy;
    Settings().HomeUrl.Set("http://update.corvane.invalid");
    Settings().FallbackHomeUrl.Set("http://update2.corvane.invalid");
    WriteLocal("app.bin", "old", "2020/1/1");
    const TListedFile f{"app.bin", "1.0.0.0", "2024/5/1", "http://files.corvane.invalid/app.bin", "App"};
    // A proxy is asked for the whole address.
    proxy.SetFile("http://update.corvane.invalid/update/xupdate.txt", ListText("app.bin", SectionText(f)));
    proxy.SetFile("http://files.corvane.invalid/app.bin", "new");
    proxy.SetFile("http://files.corvane.invalid/app.bin.sig", SignatureFor(MakerKeys(), "app.bin", "1.0.0.0", "2024/5/1", "new"));
    const std::string port = std::to_string(proxy.Port());
    struct TCase {
        std::string Setting;
        std::string Shown;
    };
    // A user name and password in the setting are neither shown nor sent.
    const TCase cases[] = {
        {"127.0.0.1:" + port, "127.0.0.1:" + port},
        {"http://127.0.0.1:" + port + "/", "http://127.0.0.1:" + port + "/"},
        {"http://corvane:s3cret@127.0.0.1:" + port + "/", "http://127.0.0.1:" + port + "/"},
        {"corvane:p@ss/s3cret@127.0.0.1:" + port, "127.0.0.1:" + port},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Setting);
        proxy.ClearRequests();
        Proxy = c.Setting;
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(ui.Texts(TUiKind::Status).at(1), "正在检查升级信息，请稍侯...代理服务器是" + c.Shown);
        EXPECT_EQ(ui.Count(TUiKind::End), 1u) << ui.Dump();
        EXPECT_EQ(Targets(proxy.Requests()), (std::vector<std::string>{
                                                  "GET http://update.corvane.invalid/update/xupdate.txt",
                                                  "HEAD http://files.corvane.invalid/app.bin",
                                                  "GET http://files.corvane.invalid/app.bin",
                                                  "GET http://files.corvane.invalid/app.bin.sig",
                                              }));
        for (const TTestRequest& r : proxy.Requests()) {
            EXPECT_FALSE(r.HasHeader("Proxy-Authorization")) << r.Target;
            EXPECT_FALSE(r.HasHeader("Authorization")) << r.Target;
        }
        EXPECT_EQ(ReadLocal("app.bi_"), "new");
    }
}

TEST_F(TCommandTest, UnusableProxySettingEndsTheCommand)
{
    struct TCase {
        std::string Setting;
        std::string Shown;
        std::string Why;
    };
    const std::string noPort = "is not a valid integer value";
    const TCase cases[] = {
        {"127.0.0.1", "127.0.0.1", "'' " + noPort},
        {"127.0.0.1:", "127.0.0.1:", "'' " + noPort},
        {"proxy:80x", "proxy:80x", "'80x' " + noPort},
        {"http=proxy:80;ftp=proxy:21", "http=proxy:80;ftp=proxy:21", "'80;ftp=proxy:21' " + noPort},
        // No host is no proxy either.
        {":3128", ":3128", "':3128' names no proxy host"},
        {"http://:3128/", "http://:3128/", "'http://:3128/' names no proxy host"},
        {"pro xy:3128", "pro xy:3128", "The proxy host pro xy is no host name"},
        // Without its user name and password, in the status line as in the error.
        {"http://corvane:s3cret@127.0.0.1", "http://127.0.0.1", "'' " + noPort},
        {"corvane:s3cret@proxy:80x", "proxy:80x", "'80x' " + noPort},
        {"corvane:s3cret@", "", "'' names no proxy host"},
        {"corvane:s3cret@:3128", ":3128", "':3128' names no proxy host"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Setting);
        Proxy = c.Setting;
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(ui.Texts(TUiKind::Status),
                  (std::vector<std::string>{kChecking, "正在检查升级信息，请稍侯...代理服务器是" + c.Shown}));
        EXPECT_EQ(ui.Texts(TUiKind::Error), std::vector<std::string>{"代理服务器设置无法使用: " + c.Shown + " (" + c.Why + ")"});
        EXPECT_EQ(ui.EnabledStates(), std::vector<bool>{false});
        for (const TUiCall& call : ui.Calls()) EXPECT_EQ(call.Text.find("s3cret"), std::string::npos) << call.Text;
    }
    EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST_F(TCommandTest, FilesWithoutTheMakersSignatureAreNotSaved)
{
    const TEd25519KeyPair stranger = GenerateEd25519();
    const std::string body = "new program";
    struct TCase {
        const char* What;
        std::string Signature; // "" -> no .sig at all
        std::string ServedBody;
    };
    const TCase cases[] = {
        {"missing signature", "", body},
        {"not base64", "this is no signature\n", body},
        {"another maker's key", SignatureFor(stranger, "app.bin", "2.0.0.0", "2024/5/1", body), body},
        {"another file's signature", SignatureFor(MakerKeys(), "other.bin", "2.0.0.0", "2024/5/1", "other body"), body},
        {"the same body signed for another name", SignatureFor(MakerKeys(), "other.bin", "2.0.0.0", "2024/5/1", body), body},
        {"an older version's signature", SignatureFor(MakerKeys(), "app.bin", "1.0.0.0", "2024/5/1", body), body},
        {"another date's signature", SignatureFor(MakerKeys(), "app.bin", "2.0.0.0", "2023/5/1", body), body},
        {"a changed body", SignatureFor(MakerKeys(), "app.bin", "2.0.0.0", "2024/5/1", body), "new programme"},
    };
    WriteLocal("app.bin", "old", "2020/1/1");
    const std::vector<std::string> before = FolderNames();
    const TListedFile f{"app.bin", "2.0.0.0", "2024/5/1", Server.Url("/app.bin"), "App"};
    SetList(Server, ListText("app.bin", SectionText(f)));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Server.SetFile("/app.bin", c.ServedBody);
        if (c.Signature.empty())
            Server.RemoveRoute("/app.bin.sig");
        else
            Server.SetFile("/app.bin.sig", c.Signature);
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        ASSERT_EQ(ui.Count(TUiKind::Error), 1u) << ui.Dump();
        EXPECT_EQ(ui.Texts(TUiKind::Error)[0].rfind(std::string(kUpgradeBadSignatureMsg) + "app.bin", 0), 0u)
            << ui.Texts(TUiKind::Error)[0];
        EXPECT_EQ(FolderNames(), before);
        EXPECT_EQ(ui.EnabledStates(), std::vector<bool>{false});
        EXPECT_EQ(ui.Count(TUiKind::End), 0u);
    }
    EXPECT_TRUE(Starter.Started().empty());

    // The maker's own signature installs the same file.
    Server.SetFile("/app.bin", body);
    Server.SetFile("/app.bin.sig", SignatureFor(MakerKeys(), "app.bin", "2.0.0.0", "2024/5/1", body));
    TAnsweringUi ui;
    TOnlineUpgrade upgrade(ui, Services());
    RunCommand(upgrade);
    EXPECT_EQ(ui.Count(TUiKind::End), 1u) << ui.Dump();
    EXPECT_EQ(ReadLocal("app.bi_"), body);
}

TEST_F(TCommandTest, BodyLongerThanTheAnnouncedSizeIsRefused)
{
    WriteLocal("app.bin", "old", "2020/1/1");
    const std::string body(100, 'x');
    const TListedFile f = Publish(Server, "/app.bin", "app.bin", "2.0.0.0", "2024/5/1", body, "App");
    TTestRoute route;
    route.Handler = [body](const TTestRequest& r) {
        TTestRoute answer;
        answer.Body = r.Method == "HEAD" ? std::string(10, 'x') : body;
        return answer;
    };
    Server.SetRoute("/app.bin", route);
    SetList(Server, ListText("app.bin", SectionText(f)));
    const std::vector<std::string> before = FolderNames();
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    ASSERT_EQ(Ui.Count(TUiKind::Error), 1u) << Ui.Dump();
    EXPECT_NE(Ui.Texts(TUiKind::Error)[0].find("larger than 10 bytes"), std::string::npos) << Ui.Dump();
    EXPECT_EQ(FolderNames(), before);
    EXPECT_EQ(Ui.Count(TUiKind::End), 0u);
}

TEST_F(TCommandTest, LanguagePackOfTheCurrentLanguage)
{
    WriteLocal("app.bin", "same", "2024/5/1");
    WriteLocal("Language/english.ini", "old english", "2020/1/1");
    WriteLocal("Language/chinese.ini", "old chinese", "2020/1/1");
    const TListedFile app = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "x", "App");
    const TListedFile en = Publish(Server, "/en.ini", "Language/english.ini", "1.0.0.0", "2024/6/1", "english", "English");
    const TListedFile zh = Publish(Server, "/zh.ini", "Language/chinese.ini", "1.0.0.0", "2024/6/1", "chinese", "Chinese");
    SetList(Server, ListText("app.bin", SectionText(app) + SectionText(en) + SectionText(zh), "english.ini,chinese.ini"));
    struct TCase {
        const char* Language;
        std::vector<std::string> Captions;
    };
    const TCase cases[] = {
        {"", {}},
        {"english", {"English Language Package"}},
        {"English", {}},
        {"french", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Language);
        Settings().Language.Set(c.Language);
        TAnsweringUi ui;
        ui.Dismiss = true;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        std::vector<std::string> captions;
        for (const TConfirmRow& r : ui.Rows()) captions.push_back(r.Caption);
        EXPECT_EQ(captions, c.Captions);
        if (c.Captions.empty()) {
            EXPECT_EQ(ui.Texts(TUiKind::Message), std::vector<std::string>{kLatest});
        }
        EXPECT_EQ(upgrade.LanguageItems().size(), std::string(c.Language).empty() ? 0u : 2u);
    }

    // The pack is downloaded under its temporary name beside the old one.
    Settings().Language.Set("english");
    TOnlineUpgrade upgrade(Ui, Services());
    RunCommand(upgrade);
    EXPECT_EQ(ReadLocal("Language/english.in_"), "english");
    EXPECT_EQ(ReadLocal("Language/chinese.in_"), "<none>");
    EXPECT_NE(ReadLocal("Self_del.bat").find("mv -f './Language/english.in_' './Language/english.ini'\n"),
              std::string::npos);
}

TEST_F(TCommandTest, CancelEndsTheRequestUnderWayAndEveryLaterStep)
{
    TEvent asked;
    Server.SetRoute("/update/xupdate.txt", HangingRoute(asked));
    {
        TOnlineUpgrade upgrade(Ui, Services());
        ASSERT_TRUE(upgrade.Start());
        ASSERT_TRUE(asked.WaitFor(std::chrono::seconds(60)));
        EXPECT_FALSE(upgrade.Start()) << "a second start while the command runs";
        upgrade.Cancel();
        upgrade.Wait();
        EXPECT_FALSE(upgrade.Running());
        EXPECT_FALSE(upgrade.Start()) << "a start after Cancel";
    }
    EXPECT_EQ(Ui.Texts(TUiKind::Status), std::vector<std::string>{kChecking});
    EXPECT_EQ(Ui.Count(TUiKind::Message), 0u);
    EXPECT_EQ(Ui.Count(TUiKind::Error), 0u);
    EXPECT_TRUE(Fallback.Requests().empty());
    EXPECT_EQ(Settings().HomeUrl.Get(), Server.BaseUrl());
}

TEST_F(TCommandTest, DestroyingTheCommandCancelsIt)
{
    TEvent asked;
    Server.SetRoute("/update/xupdate.txt", HangingRoute(asked));
    {
        TOnlineUpgrade upgrade(Ui, Services());
        ASSERT_TRUE(upgrade.Start());
        ASSERT_TRUE(asked.WaitFor(std::chrono::seconds(60)));
    }
    EXPECT_EQ(Ui.Count(TUiKind::Message), 0u);
    EXPECT_TRUE(Fallback.Requests().empty());
}

TEST_F(TCommandTest, LanguagePackCurrentOrWithoutAnAnswerIsNotAppended)
{
    struct TCase {
        const char* What;
        const char* LocalDate;
        bool HeadFails;
    };
    const TCase cases[] = {
        {"the pack is current", "2024/6/1", false},
        {"the pack's HEAD fails", "2020/1/1", true},
    };
    WriteLocal("app.bin", "same", "2024/5/1");
    const TListedFile app = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "x", "App");
    Settings().Language.Set("english");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        WriteLocal("Language/english.ini", "old english", c.LocalDate);
        const TListedFile en = Publish(Server, "/en.ini", "Language/english.ini", "1.0.0.0", "2024/6/1", "english", "English");
        if (c.HeadFails) {
            TTestRoute refuse;
            refuse.Head = THeadMode::Refuse;
            Server.SetRoute("/en.ini", refuse);
        }
        SetList(Server, ListText("app.bin", SectionText(app) + SectionText(en), "english.ini"));
        Server.ClearRequests();
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(ui.Texts(TUiKind::Status), (std::vector<std::string>{kChecking, kLatest}));
        EXPECT_EQ(ui.Texts(TUiKind::Message), std::vector<std::string>{kLatest});
        EXPECT_EQ(ui.Count(TUiKind::Confirm), 0u);
        EXPECT_EQ(ui.EnabledStates(), std::vector<bool>{false});
        const std::vector<TUpdateList> items = upgrade.UpdateItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].LocalName, "app.bin");
        const std::vector<TUpdateList> packs = upgrade.LanguageItems();
        ASSERT_EQ(packs.size(), 1u);
        EXPECT_FALSE(packs[0].NeedUpdate);
        EXPECT_EQ(Targets(Server.RequestsFor("/en.ini")),
                  c.HeadFails ? std::vector<std::string>{"HEAD /en.ini"} : std::vector<std::string>{});
    }
}

TEST_F(TCommandTest, LanguagePackNeverSharesAFileWithAProgramFile)
{
    struct TCase {
        const char* What;
        const char* ProgramEntry;
    };
    const TCase cases[] = {
        {"a program entry of the pack's own name", "Language/english.ini"},
        {"a program entry of the pack's temporary name", "Language/english.inx"},
    };
    Settings().Language.Set("english");
    WriteLocal("Language/english.ini", "old english", "2020/1/1");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string body = std::string("listed as a program file: ") + c.What;
        const TListedFile program = Publish(Server, "/program-file", c.ProgramEntry, "1.0.0.0", "2024/6/1", body, "Program file");
        const TListedFile pack = Publish(Server, "/en.ini", "Language/english.ini", "1.0.0.0", "2024/6/1", "english", "English");
        // With one name the program entry's section comes first and is the one read for both.
        SetList(Server, ListText(c.ProgramEntry, SectionText(program) + SectionText(pack), "english.ini"));
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        ASSERT_EQ(ui.Count(TUiKind::End), 1u) << ui.Dump();
        std::vector<std::string> captions;
        for (const TConfirmRow& r : ui.Rows()) captions.push_back(r.Caption);
        EXPECT_EQ(captions, std::vector<std::string>{"Program file"});
        EXPECT_EQ(ReadLocal("Language/english.in_"), body);
        const std::string script = ReadLocal("Self_del.bat");
        EXPECT_EQ(Occurrences(script, "mv -f './Language/english.in_'"), 1u) << script;
        EXPECT_NE(script.find("mv -f './Language/english.in_' './" + std::string(c.ProgramEntry) + "'\n"), std::string::npos)
            << script;
    }
}

TEST_F(TCommandTest, ListLongerThanOneMebibyteCountsAsNotFound)
{
    WriteLocal("app.bin", "old", "2020/1/1");
    const TListedFile f = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "new", "App");
    const std::string list = ListText("app.bin", SectionText(f));
    const std::string atTheLimit = list + std::string(1048576 - list.size(), ' ');
    const std::string tooLong = atTheLimit + " ";
    struct TCase {
        const char* What;
        std::string First, Second;
        bool Offered;
        size_t SecondAsked;
    };
    const TCase cases[] = {
        {"a list of 1 MiB is read", atTheLimit, list, true, 0},
        {"a longer one sends to the second server", tooLong, list, true, 1},
        {"two longer ones", tooLong, tooLong, false, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Settings().HomeUrl.Set(Server.BaseUrl());
        SetList(Server, c.First);
        SetList(Fallback, c.Second);
        Fallback.ClearRequests();
        TAnsweringUi ui;
        ui.Dismiss = true;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(Fallback.RequestsFor("/update/xupdate.txt").size(), c.SecondAsked);
        if (c.Offered) {
            ASSERT_EQ(ui.Rows().size(), 1u) << ui.Dump();
            EXPECT_EQ(ui.Rows()[0].FileName, "app.bin");
        } else {
            EXPECT_EQ(ui.Texts(TUiKind::Message),
                      std::vector<std::string>{kNoServer + "\n" + Server.Url("/update/xupdate.txt") +
                                               ": The answer is larger than 1048576 bytes\n" +
                                               Fallback.Url("/update/xupdate.txt") +
                                               ": The answer is larger than 1048576 bytes"});
            EXPECT_EQ(ui.Texts(TUiKind::Status), (std::vector<std::string>{kChecking, "升级网站不通"}));
            EXPECT_EQ(ui.EnabledStates(), (std::vector<bool>{false, true}));
        }
    }
}

TEST_F(TCommandTest, ListOfTooManyFilesEndsTheCommandWithItsMessage)
{
    WriteLocal("app.bin", "old", "2020/1/1");
    const TListedFile app = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "new", "App");
    struct TCase {
        const char* What;
        std::string List;
        const char* Language;
    };
    const TCase cases[] = {
        // Close to 1 MiB of commas: a million empty entries.
        {"program files", ListText(std::string(1000000, ','), ""), ""},
        {"language packs", ListText("app.bin", SectionText(app), std::string(2000, ',')), "english"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Settings().Language.Set(c.Language);
        SetList(Server, c.List);
        Server.ClearRequests();
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        EXPECT_EQ(ui.Texts(TUiKind::Error), std::vector<std::string>{"升级信息文件列出的文件太多，最多只能有1024个"})
            << ui.Dump();
        EXPECT_EQ(ui.EnabledStates(), std::vector<bool>{false});
        EXPECT_EQ(ui.Count(TUiKind::Confirm), 0u);
        EXPECT_TRUE(upgrade.LanguageItems().empty());
        EXPECT_TRUE(Starter.Started().empty());
    }
}

TEST_F(TCommandTest, CancelDuringTheCheckEndsItBeforeTheNextEntry)
{
    std::string names, sections;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        names += (i ? "," : "") + name;
        sections += SectionText({name, "1.0.0.0", "2024/5/1", Server.Url("/" + name), name});
    }
    SetList(Server, ListText(names, sections));
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the command destroyed" : "Cancel");
        Server.ClearRequests();
        THoldingFiles files("f3.bin");
        TCurlUpdateHttp connection;
        TAbortTellingHttp http(connection, files.Released);
        TUpgradeServices services = Services();
        services.Http = &http;
        services.Files = &files;
        TAnsweringUi ui;
        auto upgrade = std::make_unique<TOnlineUpgrade>(ui, services);
        ASSERT_TRUE(upgrade->Start());
        ASSERT_TRUE(files.Reached.WaitFor(std::chrono::seconds(60)));
        if (destroy) {
            upgrade.reset();
        } else {
            upgrade->Cancel();
            upgrade->Wait();
            EXPECT_FALSE(upgrade->Running());
        }
        EXPECT_EQ(files.Asked(), (std::vector<std::string>{"f0.bin", "f1.bin", "f2.bin", "f3.bin"}));
        EXPECT_EQ(Targets(Server.Requests()), std::vector<std::string>{"GET /update/xupdate.txt"});
        EXPECT_EQ(ui.Texts(TUiKind::Status), std::vector<std::string>{kChecking});
        EXPECT_EQ(ui.Count(TUiKind::Message), 0u);
        EXPECT_EQ(ui.Count(TUiKind::Error), 0u);
        EXPECT_EQ(ui.Count(TUiKind::Confirm), 0u);
    }
}

TEST_F(TCommandTest, NewFilesGetThePermissionsTheyNeed)
{
    // No file has a local copy yet: the program must still be startable, and
    // nothing else becomes executable, the list's first entry neither.
    std::filesystem::create_directories(Folder.Native() + "/bin");
    const TListedFile notes = Publish(Server, "/notes.txt", "notes.txt", "1.0.0.0", "2024/5/1", "echo ran\n", "Notes");
    const TListedFile program = Publish(Server, "/corvane", "bin/corvane", "1.0.0.0", "2024/5/1", "program", "Corvane");
    const TListedFile data = Publish(Server, "/data.dat", "bin/data.dat", "1.0.0.0", "2024/5/1", "data", "Data");
    SetList(Server, ListText("notes.txt,bin/corvane,bin/data.dat",
                             SectionText(notes) + SectionText(program) + SectionText(data)));
    {
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        ASSERT_EQ(ui.Count(TUiKind::End), 1u) << ui.Dump();
    }
    EXPECT_EQ(Permissions(Folder.Native() + "/notes.tx_"), std::filesystem::perms(0644));
    EXPECT_EQ(Permissions(Folder.Native() + "/bin/corvan_"), std::filesystem::perms(0755));
    EXPECT_EQ(Permissions(Folder.Native() + "/bin/data.da_"), std::filesystem::perms(0644));
    EXPECT_NE(ReadLocal("Self_del.bat").find("exec './bin/corvane'"), std::string::npos);
    EXPECT_EQ(ReadLocal("Self_del.bat").find("exec './notes.txt'"), std::string::npos);

    // A list of language packs alone: the pack comes first but is no program.
    WriteLocal("Language/english.ini", "old english", "2020/1/1");
    const TListedFile en = Publish(Server, "/en.ini", "Language/english.ini", "1.0.0.0", "2024/6/1", "english", "English");
    SetList(Server, ListText("", SectionText(en), "english.ini"));
    Settings().Language.Set("english");
    std::filesystem::remove(Folder.Native() + "/Language/english.ini");
    TAnsweringUi ui;
    TOnlineUpgrade upgrade(ui, Services());
    RunCommand(upgrade);
    ASSERT_EQ(ui.Count(TUiKind::End), 1u) << ui.Dump();
    EXPECT_EQ(Permissions(Folder.Native() + "/Language/english.in_"), std::filesystem::perms(0644));
    const std::string script = ReadLocal("Self_del.bat");
    EXPECT_NE(script.find("mv -f './Language/english.in_' './Language/english.ini'\n"), std::string::npos) << script;
    // The program, not listed, is started again as it is.
    EXPECT_EQ(script.find("exec './Language"), std::string::npos) << script;
    EXPECT_NE(script.find("then exec './bin/corvane' </dev/null"), std::string::npos) << script;
}

TEST_F(TCommandTest, FailureWithoutAMessageIsShownInChinese)
{
    const TListedFile f = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", "new", "App");
    SetList(Server, ListText("app.bin", SectionText(f)));
    const TThrowingFiles files;
    TUpgradeServices services = Services();
    services.Files = &files;
    TOnlineUpgrade upgrade(Ui, services);
    RunCommand(upgrade);
    EXPECT_EQ(Ui.Texts(TUiKind::Error), std::vector<std::string>{"未知错误"});
    EXPECT_EQ(Ui.EnabledStates(), std::vector<bool>{false});
}

TEST_F(TCommandTest, DownloadedFileCarriesTheListedDayInLocalTime)
{
    struct TCase {
        const char* Zone;
        std::time_t Midnight; // 3 May 2024 00:00 local time, in seconds since the epoch
    };
    const TCase cases[] = {
        {kZoneUtc, 1714694400},
        {kZoneShanghai, 1714665600},
        {kZoneNewYork, 1714708800},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Zone);
        const TScopedTimeZone zone(c.Zone);
        WriteLocal("app.bin", "old", "2024/5/2");
        const TListedFile f = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/3", "new", "App");
        SetList(Server, ListText("app.bin", SectionText(f)));
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        ASSERT_EQ(ui.Count(TUiKind::End), 1u) << ui.Dump();
        struct stat st{};
        ASSERT_EQ(::stat((Folder.Native() + "/app.bi_").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.Midnight);
        EXPECT_EQ(FileAge(Folder.Path() + "app.bi_"), 45415.0);
    }
}

TEST_F(TCommandTest, LaterFailureRemovesTheFilesAlreadySaved)
{
    enum class TFault { Signature, Download, Cancel };
    struct TCase {
        const char* What;
        TFault Fault;
        std::string Error; // "" for none
    };
    const TCase cases[] = {
        {"the last file's signature fails", TFault::Signature, std::string(kUpgradeBadSignatureMsg) + "b.txt"},
        {"the last file's download fails", TFault::Download,
         std::string(kUpgradeDownloadFailedMsg) + "b.txt (HTTP/1.1 500 Internal Server Error)"},
        {"the command is cancelled during the last download", TFault::Cancel, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SetList(Server, ThreeNewerFiles());
        Server.ClearRequests();
        const std::vector<std::string> before = FolderNames();
        TEvent asked;
        if (c.Fault == TFault::Signature)
            Server.SetFile("/files/b.txt.sig", SignatureFor(MakerKeys(), "b.txt", "3.4.5.6", "2024/5/3", "other b"));
        if (c.Fault == TFault::Download) {
            TTestRoute failing;
            failing.Status = 500;
            Server.SetRoute("/files/b.txt", SlowGetRoute("new b", failing));
        }
        if (c.Fault == TFault::Cancel) Server.SetRoute("/files/b.txt", SlowGetRoute("new b", HangingRoute(asked)));
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        ASSERT_TRUE(upgrade.Start());
        if (c.Fault == TFault::Cancel) {
            ASSERT_TRUE(asked.WaitFor(std::chrono::seconds(60)));
            upgrade.Cancel();
        }
        upgrade.Wait();
        EXPECT_EQ(ui.Texts(TUiKind::Error), c.Error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Error});
        EXPECT_EQ(Targets(Server.RequestsFor("/files/corvane")),
                  (std::vector<std::string>{"HEAD /files/corvane", "GET /files/corvane"}));
        EXPECT_EQ(FolderNames(), before) << "bin/corvan_ and data/a.da_ were saved, then removed";
        for (const TUpdateList& item : upgrade.UpdateItems()) EXPECT_FALSE(item.Downloaded) << item.LocalName;
        EXPECT_EQ(ui.Count(TUiKind::End), 0u);
        EXPECT_TRUE(Starter.Started().empty());
    }
}

TEST_F(TCommandTest, SlowServersEndTheCommandSayingWhatHappened)
{
    Http.HeaderTimeoutMs = 1000;
    Http.MinSpeedWindowMs = 300;
    Http.ListTimeLimitMs = 2000;
    WriteLocal("app.bin", "old", "2020/1/1");
    const std::string body(20, 'n');
    const TListedFile f = Publish(Server, "/app.bin", "app.bin", "1.0.0.0", "2024/5/1", body, "App");
    const std::string list = ListText("app.bin", SectionText(f));
    const auto plain = [](const std::string& text) { return DrippingRoute(text, 0, 0); };
    const std::string listUrl = Server.Url("/update/xupdate.txt");
    const std::string fallbackUrl = Fallback.Url("/update/xupdate.txt");
    const std::string noHeader = "The server sent no complete answer header within 1 s";
    const std::string tooSlow = "Transfer too slow: ";
    const std::string perSecond = " bytes a second";
    struct TCase {
        const char* What;
        TTestRoute List; // on both servers
        TTestRoute File;
        bool ListFails;  // the parts are in the message, else in the error
        std::vector<std::string> Parts; // in this order
    };
    const TCase cases[] = {
        {"silent list servers", SilentRoute(), plain(body), true,
         {kNoServer + "\n" + listUrl + ": " + noHeader + "\n" + fallbackUrl + ": " + noHeader}},
        {"a list whose header drips", DrippingRoute(list, 1, 50, true), plain(body), true,
         {kNoServer + "\n" + listUrl + ": " + noHeader + "\n" + fallbackUrl + ": " + noHeader}},
        {"a list that drips a byte at a time", DrippingRoute(list, 1, 100), plain(body), true,
         {kNoServer + "\n" + listUrl + ": " + tooSlow, perSecond + "\n" + fallbackUrl + ": " + tooSlow, perSecond}},
        // Well above the lowest speed, but 3.3 s for the whole.
        {"a list that does not come within its time", DrippingRoute(list + std::string(24000 - list.size(), ' '), 2000, 300),
         plain(body), true,
         {kNoServer + "\n" + listUrl + ": The answer did not come whole within 2 s\n" + fallbackUrl +
          ": The answer did not come whole within 2 s"}},
        {"a file that drips", plain(list), SlowGetRoute(body, DrippingRoute(body, 1, 200)), false,
         {std::string(kUpgradeDownloadFailedMsg) + "app.bin (" + tooSlow, perSecond + ")"}},
        {"a silent file server", plain(list), SlowGetRoute(body, SilentRoute()), false,
         {std::string(kUpgradeDownloadFailedMsg) + "app.bin (" + noHeader + ")"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Settings().HomeUrl.Set(Server.BaseUrl());
        Server.SetRoute("/update/xupdate.txt", c.List);
        Fallback.SetRoute("/update/xupdate.txt", c.List);
        Server.SetRoute("/app.bin", c.File);
        const std::vector<std::string> before = FolderNames();
        TAnsweringUi ui;
        TOnlineUpgrade upgrade(ui, Services());
        RunCommand(upgrade);
        const std::vector<std::string> texts = ui.Texts(c.ListFails ? TUiKind::Message : TUiKind::Error);
        ASSERT_EQ(texts.size(), 1u) << ui.Dump();
        size_t at = 0;
        for (const std::string& part : c.Parts) {
            at = texts[0].find(part, at);
            ASSERT_NE(at, std::string::npos) << part << "\nin: " << texts[0];
        }
        EXPECT_EQ(texts[0].rfind(c.Parts.front(), 0), 0u) << texts[0];
        EXPECT_EQ(ui.EnabledStates(), c.ListFails ? (std::vector<bool>{false, true}) : std::vector<bool>{false});
        EXPECT_EQ(FolderNames(), before);
        EXPECT_TRUE(Starter.Started().empty());
    }
}
