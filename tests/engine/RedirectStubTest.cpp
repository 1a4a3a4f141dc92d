/*
 * Drives HandleRedirect with a task whose files go to a temporary folder, and compares three
 * results: the rewritten target address, the state of the items, and the files found on disk. The
 * helper functions for the stub's text and path, the resolving of targets and the comparison of
 * local files are tested on their own with tables of inputs. Items start as isDownloading, and an
 * accepted redirect turns them into isRedirected with a link to the target's item. Cases that
 * touch the disk build a new StubFixture, so neither files nor items pass from one case to the
 * next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "engine/PathClaims.h"
#include "engine/RedirectStub.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "TestItems.h"
#include "task/Task.h"
#include "tests/support/TempDir.h"

namespace {

// Has no slash at its end, so paths and ports are appended directly. Its 16 bytes also enter the
// length sum in TargetLongerThanAnItemIsRefused.
const std::string H = "http://www.h.com";

// Builds the expected page without calling RedirectStubText, so an error there cannot hide in the
// expectation. It escapes nothing: a caller passes rel as it must stand inside the attribute.
std::string Stub(const std::string& rel)
{
    return "<HTML> <HEAD> <TITLE>WELCOME</TITLE> <META http-equiv=\"Refresh\" content=\"0;url=" + rel +
           "\"> </HEAD> </HTML>";
}

// The redirect events come while the item is held for its transfer.
int32_t AddItem(TTask& task, const std::string& url)
{
    return AddTestItem(task, url, isDownloading);
}

// Every file below the folder, as "a/b.htm" paths relative to it.
std::set<std::string> FilesBelow(const TTempDir& dir)
{
    // A set makes the comparison independent of the order in which the directory iterator yields
    // entries. Folders are skipped, so an empty folder left behind does not count as a file.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Native()))
        if (e.is_regular_file())
            out.insert(std::filesystem::relative(e.path(), dir.Native()).generic_string());
    return out;
}

// A task with its save folder and the start page as its first item.
struct StubFixture {
    // Declared before the task, so it is destroyed after it: the folder outlives the task that
    // points to it.
    TTempDir dir;
    TTask task;
    StubFixture() { task.FSaveDir = dir.Path(); }
};

TEST(RedirectStub, StubTextIsExactAndEscapesTheTarget)
{
    EXPECT_EQ(RedirectStubText("new.htm"),
              "<HTML> <HEAD> <TITLE>WELCOME</TITLE> <META http-equiv=\"Refresh\" content=\"0;url=new.htm\"> "
              "</HEAD> </HTML>");
    // The target stands inside a quoted attribute. An unescaped quote would end that attribute and
    // let the rest of the address become markup in the saved page.
    EXPECT_EQ(RedirectStubText("a\"><script>x()</script>&b"),
              Stub("a&quot;&gt;&lt;script&gt;x()&lt;/script&gt;&amp;b"));
    EXPECT_EQ(RedirectStubText(""), Stub(""));
}

// The rows fix which names are kept and which get a suffix: .htm and .css stay as they are, while
// .gif, .zip and .asp gain ".html", so that a browser opens the stub as a page. A folder address
// becomes index.html, a port leaves no trace in the path, and an empty root turns into ".\". The
// empty path for "/a/b*" means that there is no place for a stub.
TEST(RedirectStub, StubPathRule)
{
    struct Case {
        const char* root;
        std::string url;
        std::string path;
    } cases[] = {
        {"S\\", H + "/a/old.htm", "S\\www.h.com\\a\\old.htm"},
        {"S\\", H + "/img/a.gif", "S\\www.h.com\\img\\a.gif.html"},
        {"S\\", H + "/x.zip", "S\\www.h.com\\x.zip.html"},
        {"S\\", H + "/dir/", "S\\www.h.com\\dir\\index.html"},
        {"S\\", H + "/p.asp", "S\\www.h.com\\p.asp.html"},
        {"S\\", H + ":8080/s.css", "S\\www.h.com\\s.css"},
        {"", H + "/a.htm", ".\\www.h.com\\a.htm"},
        {"S\\", H + "/a/b*", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedirectStubPath(c.root, c.url), c.path) << c.url;
}

TEST(RedirectStub, RedirectEvents)
{
    struct Case {
        const char* what;
        std::string old;
        std::string dest;
        std::string finalDest;  // Dest after the event
        std::string stubFile;   // below the save folder, "" for none
        std::string rel;        // the stub's link
        bool recorded;
    } cases[] = {
        {"relative target", H + "/a/old.htm", "new.htm", H + "/a/new.htm", "www.h.com/a/old.htm", "new.htm", true},
        {"picture", H + "/img/a.gif", H + "/img/b.gif", H + "/img/b.gif", "www.h.com/img/a.gif.html", "b.gif", true},
        {"folder address", H + "/dir/", "/dir/main.htm", H + "/dir/main.htm", "www.h.com/dir/index.html",
         "main.htm", true},
        {"root path", H + "/a/b/old.htm", "/top.htm", H + "/top.htm", "www.h.com/a/b/old.htm", "../../top.htm",
         true},
        {"other host", H + "/x.zip", "http://other.com/x.zip", "http://other.com/x.zip", "www.h.com/x.zip.html",
         "../other.com/x.zip", true},
        {"another port: same local file", H + ":8080/a.htm", H + "/a.htm", H + "/a.htm", "", "", true},
        // Hosts that differ in case are two folders here, so the old one gets its stub.
        {"host in other case: another folder", "http://WWW.H.COM/a.htm", H + "/a.htm", H + "/a.htm",
         "WWW.H.COM/a.htm", "../www.h.com/a.htm", true},
        {"empty local name", H + "/a/b*", "c.htm", H + "/a/c.htm", "", "", true},
        {"secure target", H + "/a.htm", "https://www.h.com/a.htm", "https://www.h.com/a.htm", "", "", false},
        {"script link", H + "/a.htm", "javascript:go()", "javascript:go()", "", "", false},
        {"fragment alone", H + "/a.htm", "#top", "#top", "", "", false},
        {"user info in the host", H + "/a.htm", "http://user@evil.com/x.htm", "http://user@evil.com/x.htm", "", "",
         false},
        {"empty host", H + "/a.htm", "http:///x.htm", "http:///x.htm", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StubFixture f;
        const int32_t old = AddItem(f.task, c.old);
        // HandleRedirect takes the target by reference and replaces it with the absolute address,
        // so it gets a copy. A refused target comes back unchanged.
        std::string dest = c.dest;
        const TRedirectResult r = HandleRedirect(&f.task, c.old, dest, TRedirectPhase::Transfer);
        EXPECT_EQ(dest, c.finalDest);
        EXPECT_EQ(r.Accepted, c.recorded);
        EXPECT_EQ(r.Stub.Outcome == TStubOutcome::Written, !c.stubFile.empty());

        // Listing the whole folder, not just looking for the expected file, also catches a stub
        // written under a second name.
        const std::set<std::string> files = FilesBelow(f.dir);
        if (c.stubFile.empty()) {
            EXPECT_TRUE(files.empty()) << files.size() << " files, " << (files.empty() ? "" : *files.begin());
        } else {
            EXPECT_EQ(files, std::set<std::string>{c.stubFile});
            std::string local = c.stubFile;
            std::replace(local.begin(), local.end(), '/', '\\');
            EXPECT_EQ(ReadWholeFile(f.dir.Path() + local), Stub(c.rel));
        }
        if (c.recorded) {
            const int32_t target = f.task.FindUrl(c.finalDest);
            // Stops the test here, since -1 would make the comparisons below meaningless.
            ASSERT_NE(target, -1);
            EXPECT_EQ(r.Target, target);
            EXPECT_EQ(f.task.GetStatus(old), isRedirected);
            EXPECT_EQ(f.task.FinalIndex(old), target);
        } else {
            EXPECT_EQ(r.Target, -1);
            // A refused redirect leaves the item as it was before the call, still held for its
            // transfer, and FinalIndex gives the item itself.
            EXPECT_EQ(f.task.GetStatus(old), isDownloading);
            EXPECT_EQ(f.task.FinalIndex(old), old);
        }
    }
}

// A saved copy at the old address's own local file may be another address's
// (one that shares the file): it stays, and only an earlier stub is replaced.
TEST(RedirectStub, StubReplacesAnEarlierStubButNoSavedFile)
{
    StubFixture f;
    ASSERT_TRUE(CreateDir(f.dir.Path() + "www.h.com"));
    ASSERT_TRUE(CreateDir(f.dir.Path() + "www.h.com\\a"));
    ASSERT_TRUE(CreateDir(f.dir.Path() + "www.h.com\\a\\b"));
    WriteFileReplacing(f.dir.Path() + "www.h.com\\a\\old.htm", "previous copy");
    // This file differs from the one above only in its content, which has the form of a stub. That
    // content, not the name or the item's state, decides whether the file may be replaced.
    WriteFileReplacing(f.dir.Path() + "www.h.com\\a\\moved.htm", Stub("elsewhere.htm"));
    WriteFileReplacing(f.dir.Path() + "www.h.com\\a\\b\\index.html", "the folder's page");
    AddItem(f.task, H + "/a/old.htm");
    AddItem(f.task, H + "/a/moved.htm");
    // This address has no local file name, so no stub may be made for it, and the index.html in
    // the folder a\b must not be taken for its file.
    AddItem(f.task, H + "/a/b*");

    std::string dest = "new.htm";
    EXPECT_EQ(HandleRedirect(&f.task, H + "/a/old.htm", dest, TRedirectPhase::Transfer).Stub.Outcome,
              TStubOutcome::Saved);
    EXPECT_EQ(ReadWholeFile(f.dir.Path() + "www.h.com\\a\\old.htm"), "previous copy");

    // The call before left an absolute address in dest, so the relative target is set again.
    dest = "new.htm";
    EXPECT_EQ(HandleRedirect(&f.task, H + "/a/moved.htm", dest, TRedirectPhase::Transfer).Stub.Outcome,
              TStubOutcome::Written);
    EXPECT_EQ(ReadWholeFile(f.dir.Path() + "www.h.com\\a\\moved.htm"), Stub("new.htm"));

    dest = "c.htm";
    HandleRedirect(&f.task, H + "/a/b*", dest, TRedirectPhase::Transfer);
    EXPECT_EQ(ReadWholeFile(f.dir.Path() + "www.h.com\\a\\b\\index.html"), "the folder's page");
    EXPECT_EQ(FilesBelow(f.dir), (std::set<std::string>{"www.h.com/a/old.htm", "www.h.com/a/moved.htm",
                                                        "www.h.com/a/b/index.html"}));
}

// A stub never replaces a file that belongs to another address: a saved file
// that is no stub, or a path that another transfer or a waiting page holds.
// The redirect is recorded all the same (links go straight to the target).
TEST(RedirectStub, StubKeepsOffOtherAddressesFiles)
{
    // Says who has a hold on the stub's path when the redirect arrives. Thread 0 handles the
    // redirect, so a claim by thread 0 is its own and does not block the stub, while one by thread
    // 1 does.
    enum class THolder { Nobody, OtherTransfer, WaitingPage, OwnTransfer };
    // A marker that the loop compares by address and not by content, so a row that wants a folder
    // must name this constant and not write a literal of its own.
    const char* const kFolder = "";
    struct Case {
        const char* what;
        std::string old;       // redirected to H + "/bar.htm"
        const char* existing;  // content of the stub's path before, nullptr for no file, kFolder for a folder
        THolder holder;
        TStubOutcome outcome;
    } cases[] = {
        {"free name", H + "/foo", nullptr, THolder::Nobody, TStubOutcome::Written},
        {"saved page of /foo.html", H + "/foo", "<p>foo.html</p>", THolder::Nobody, TStubOutcome::Saved},
        {"an earlier stub", H + "/foo", "<HTML> <HEAD> <TITLE>WELCOME</TITLE> <META http-equiv=\"Refresh\" "
                                        "content=\"0;url=old.htm\"> </HEAD> </HTML>",
         THolder::Nobody, TStubOutcome::Written},
        // A file at the old address's own name may be another address's
        // ("dir/" and "dir/index.html" share one): it stays too.
        {"a saved copy at the old address's own name", H + "/foo.html", "<p>previous copy</p>", THolder::Nobody,
         TStubOutcome::Saved},
        {"a folder of other addresses", H + "/foo", kFolder, THolder::Nobody, TStubOutcome::Saved},
        {"a folder at the old address's own name", H + "/foo.html", kFolder, THolder::Nobody, TStubOutcome::Saved},
        {"another transfer", H + "/foo", nullptr, THolder::OtherTransfer, TStubOutcome::Held},
        {"a page waiting for its parse", H + "/foo", nullptr, THolder::WaitingPage, TStubOutcome::Held},
        {"the thread's own transfer", H + "/foo.html", nullptr, THolder::OwnTransfer, TStubOutcome::Written},
    };
    const std::string stubText = Stub("bar.htm");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StubFixture f;
        const int32_t old = AddItem(f.task, c.old);
        const int32_t page = AddTestItem(f.task, H + "/foo.html", c.holder == THolder::WaitingPage ? isDownloaded : isWaiting);
        // One path serves all rows: the stub of /foo is foo.html by the added suffix, and the stub
        // of /foo.html keeps that name.
        const std::string path = f.dir.Path() + "www.h.com\\foo.html";
        if (c.existing) {
            ASSERT_TRUE(CreateDir(f.dir.Path() + "www.h.com"));
            if (c.existing == kFolder)
                ASSERT_TRUE(CreateDir(path));
            else
                WriteFileReplacing(path, c.existing);
        }
        TPathClaims claims(f.task);
        if (c.holder == THolder::OtherTransfer || c.holder == THolder::OwnTransfer) {
            ASSERT_EQ(claims.TryClaim(path, c.holder == THolder::OwnTransfer ? 0 : 1), TClaimResult::Claimed);
        }
        // A page that waits for its parse still needs its file, though no thread is transferring
        // it any more. The hold is tied to the item's index, and the item was added as
        // isDownloaded to match.
        if (c.holder == THolder::WaitingPage) claims.HoldForPage(path, page);

        std::string dest = "bar.htm";
        // The last two arguments bring in the holds and name the thread that asks. The other tests
        // leave them out and so run without any holds.
        const TRedirectResult r = HandleRedirect(&f.task, c.old, dest, TRedirectPhase::Transfer, &claims, 0);
        EXPECT_EQ(r.Stub.Outcome, c.outcome);
        EXPECT_EQ(r.Stub.Path, path);
        const bool written = c.outcome == TStubOutcome::Written;
        // The folder case comes first, because its marker is not null and would otherwise enter
        // the next branch, which reads the path as a file.
        if (c.existing == kFolder) {
            EXPECT_TRUE(DirectoryExists(path));
        } else if (written || c.existing) {
            // When nothing was written, the condition above guarantees that existing is not null,
            // so building a string from it is valid.
            EXPECT_EQ(ReadWholeFile(path), written ? stubText : std::string(c.existing));
        } else {
            EXPECT_FALSE(FileExists(path));
        }
        EXPECT_EQ(f.task.GetStatus(old), isRedirected);
        // Checked for Saved and Held as well: the redirect counts even where its stub had to be
        // left out.
        EXPECT_EQ(f.task.GetFinalUrl(old), H + "/bar.htm");
        // The stub's own hold is gone; the holders before keep theirs.
        EXPECT_EQ(claims.Count(), c.holder == THolder::Nobody ? 0u : 1u);
        if (c.holder == THolder::OwnTransfer || c.holder == THolder::OtherTransfer) {
            EXPECT_TRUE(claims.InUse(path));
        }
    }
}

// When one request is redirected twice, HandleRedirect is called twice for the same item, with the
// first address as the old one both times. The second call moves the item's link on from b.htm to
// sub/c.htm.
TEST(RedirectStub, ChainInOneRequestResolvesAgainstTheItem)
{
    StubFixture f;
    const int32_t a = AddItem(f.task, H + "/a.htm");
    std::string dest = H + "/b.htm";
    HandleRedirect(&f.task, H + "/a.htm", dest, TRedirectPhase::Transfer);
    dest = "sub/c.htm"; // relative to the item's address, not to the hop
    HandleRedirect(&f.task, H + "/a.htm", dest, TRedirectPhase::Transfer);
    EXPECT_EQ(dest, H + "/sub/c.htm");
    // The stub for b.htm from the first call is recognised as a stub and replaced, so the page on
    // disk leads to the last target.
    EXPECT_EQ(ReadWholeFile(f.dir.Path() + "www.h.com\\a.htm"), Stub("sub/c.htm"));
    EXPECT_EQ(f.task.GetFinalUrl(a), H + "/sub/c.htm");
    // The hop in the middle stays in the task as an item of its own.
    EXPECT_NE(f.task.FindUrl(H + "/b.htm"), -1);
}

// A target first seen in a HEAD answer still has to be fetched, so it is added as isWaiting for a
// thread to take up. During a transfer the same request goes on to bring the target's body, so it
// is added as isDownloading and no second thread fetches it.
TEST(RedirectStub, PhaseDecidesTheNewTargetsState)
{
    for (auto [phase, state] : {std::pair{TRedirectPhase::Head, isWaiting},
                                std::pair{TRedirectPhase::Transfer, isDownloading}}) {
        StubFixture f;
        AddItem(f.task, H + "/a.htm");
        std::string dest = "b.htm";
        const TRedirectResult r = HandleRedirect(&f.task, H + "/a.htm", dest, phase);
        ASSERT_NE(r.Target, -1);
        EXPECT_EQ(f.task.GetStatus(r.Target), state);
    }
}

TEST(RedirectStub, NothingWithoutTaskOrItem)
{
    std::string dest = "new.htm";
    const TRedirectResult none = HandleRedirect(nullptr, H + "/a/old.htm", dest, TRedirectPhase::Transfer);
    EXPECT_FALSE(none.Accepted);
    EXPECT_EQ(dest, "new.htm");

    // An address the task does not hold: the stub is written, nothing recorded.
    StubFixture f;
    // The task holds another address only, so the lookup of /a/old.htm fails while the save folder
    // is still known. That is enough for a stub, but without an old item the target is not added
    // either.
    AddItem(f.task, H + "/start.htm");
    const TRedirectResult r = HandleRedirect(&f.task, H + "/a/old.htm", dest, TRedirectPhase::Transfer);
    EXPECT_EQ(r.Stub.Outcome, TStubOutcome::Written);
    EXPECT_EQ(r.Target, -1);
    EXPECT_EQ(f.task.FindUrl(H + "/a/new.htm"), -1);
}

TEST(RedirectStub, TargetLongerThanAnItemIsRefused)
{
    // 127 bytes fit a record; one more would be cut into another address.
    for (size_t length : {size_t(127), size_t(128), size_t(3000)}) {
        SCOPED_TRACE(length);
        StubFixture f;
        const int32_t old = AddItem(f.task, H + "/a.htm");
        // The slash and ".htm" take 5 bytes and H takes 16, so a length of 127 leaves 106 bytes
        // for the filler.
        const std::string target = H + "/" + std::string(length - H.size() - 5, 'x') + ".htm";
        ASSERT_EQ(target.size(), length);
        std::string dest = target;
        const TRedirectResult r = HandleRedirect(&f.task, H + "/a.htm", dest, TRedirectPhase::Transfer);
        EXPECT_EQ(dest, target);
        // TooLong tells this refusal apart from that of an address which cannot be followed. It
        // leaves no stub, no new item and an unchanged state, just like the other refusals.
        EXPECT_EQ(r.TooLong, length > 127);
        EXPECT_EQ(r.Accepted, length <= 127);
        EXPECT_EQ(FilesBelow(f.dir).empty(), length > 127);
        EXPECT_EQ(f.task.GetStatus(old), length > 127 ? isDownloading : isRedirected);
        EXPECT_EQ(f.task.FindUrl(target) >= 0, length <= 127);
    }
}

// A failed write throws before the task is changed. The item must not end as isRedirected, and the
// target must not appear as an item, when the stub could not be made.
TEST(RedirectStub, StubWriteFailureRecordsNothing)
{
    StubFixture f;
    // A file where the host's folder should be: the stub cannot be made.
    WriteFileReplacing(f.dir.Path() + "www.h.com", "not a folder");
    const int32_t old = AddItem(f.task, H + "/a/old.htm");
    std::string dest = "new.htm";
    EXPECT_THROW(HandleRedirect(&f.task, H + "/a/old.htm", dest, TRedirectPhase::Transfer), EInOutError);
    EXPECT_EQ(f.task.GetStatus(old), isDownloading);
    EXPECT_EQ(f.task.FindUrl(H + "/a/new.htm"), -1);
}

// Targets are resolved against /a/old.htm: "../c d.htm" leaves the folder a and has its space
// escaped, which gives /c%20d.htm, while "?x=1" keeps the path and adds only the query. "&amp;" is
// read as "&", and spaces around the target are dropped. Other schemes, a fragment alone, an empty
// target, user info and a port that is not a number are refused.
TEST(RedirectStub, ResolveRedirectTarget)
{
    struct Case {
        std::string target;
        std::string abs; // "" for no address
    } cases[] = {
        {H + "/b.htm", H + "/b.htm"},
        {"b.htm", H + "/a/b.htm"},
        {"../c d.htm", H + "/c%20d.htm"},
        {"/x?a=1&amp;b=2", H + "/x?a=1&b=2"},
        {"https://www.h.com/b.htm", ""},
        {"ftp://www.h.com/b.htm", ""},
        {"#frag", ""},
        {"", ""},
        {"http://a@b.com/", ""},
        {"http://b.com:80x/", ""},
        // References as HTTP reads them: another host, a query of the address
        // itself, dot segments anywhere.
        {"//localhost:81/t.htm", "http://localhost:81/t.htm"},
        {"?x=1", H + "/a/old.htm?x=1"},
        {"b/../c/./d.htm", H + "/a/c/d.htm"},
        {"new page.htm", H + "/a/new%20page.htm"},
        {"  /x.htm ", H + "/x.htm"},
    };
    for (const auto& c : cases) {
        // Filled beforehand to show that a refusal clears the result and leaves no old text in it.
        std::string abs = "junk";
        EXPECT_EQ(ResolveRedirectTarget(c.target, H + "/a/old.htm", abs), !c.abs.empty()) << c.target;
        EXPECT_EQ(abs, c.abs) << c.target;
    }
}

// Decides whether a stub would land on its own target's file. The port does not count, but upper
// and lower case do, in the host as in the path. Empty levels vanish, so "/a///b/" and
// "/a/b/index.html" agree, yet a named level stays: "//x/a.htm" is not "/a.htm".
TEST(RedirectStub, SameLocalFile)
{
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {H + "/a.htm", H + ":81/a.htm", true},
        {H + "/a.htm", "http://WWW.h.Com/a.htm", false},
        {H + "/dir/", H + "/dir/index.html", true},
        {H + "/a.htm", H + "/A.htm", false},
        {H + "/a.htm", H + "/b/a.htm", false},
        {H + "/a.htm", "http://other.com/a.htm", false},
        // Empty levels name no folder: one file on disk.
        {H + "//x/a.htm", H + "/x/a.htm", true},
        {H + "/a///b/", H + "/a/b/index.html", true},
        {H + "/x//y.htm", H + "/x/y.htm", true},
        {H + "//x/a.htm", H + "/a.htm", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameLocalFile(c.a, c.b), c.same) << c.a << " / " << c.b;
}

} // namespace
