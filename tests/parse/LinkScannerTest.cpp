/*
 * Runs the HTML link passes over short page texts and compares the rewritten text, the addresses
 * collected and the questions put to the task. Table rows carry a pass as a function object, so
 * one loop drives image, anchor, frame and refresh scanning alike. The plain fixture scans with a
 * fresh context per row and no task; the derived one keeps one task, context and link list for a
 * whole test, so state builds up from scan to scan. The tests behind them call the search, replace
 * and address-splitting helpers directly, where text positions count from 1 and 0 means not found.
 */
#include "parse/LinkScanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parse/JavaUnit.h"
#include "task/Settings.h"
#include "task/Task.h"

namespace {

const std::string H = "http://www.h.com";
const std::string Page = H + "/a/b/page.htm";

using TPassFn = std::function<void(TScanContext&, std::string&, TLinkList&)>;

// The returned pass holds its own copies of the markers and the attribute name, so the temporary
// strings built from the literals at the call may die before the pass runs.
TPassFn Generic(const std::string& TagStart, const std::string& End, const std::string& Attr, int Scope = 0,
                bool PicAnyWhere = false)
{
    return [=](TScanContext& c, std::string& s, TLinkList& l) {
        ScanTagAttribute(c, Page, Page, s, l, Scope, PicAnyWhere, TagStart, End, Attr);
    };
}

// These wrappers hand Page over twice, as the page's address and as the base address. A base that
// differs from the page is therefore not covered by the tables; the redirect test calls the
// scanners itself for that.
const TPassFn Images = [](TScanContext& c, std::string& s, TLinkList& l) { ScanImages(c, Page, Page, s, l, false); };
const TPassFn Backgrounds = [](TScanContext& c, std::string& s, TLinkList& l) {
    ScanBackgrounds(c, Page, Page, s, l, false);
};
const TPassFn Scripts = [](TScanContext& c, std::string& s, TLinkList& l) { ScanScripts(c, Page, Page, s, l, false); };
const TPassFn Frames = [](TScanContext& c, std::string& s, TLinkList& l) { ScanFrames(c, Page, Page, s, l); };
const TPassFn IFrames = [](TScanContext& c, std::string& s, TLinkList& l) { ScanIFrames(c, Page, Page, s, l); };
const TPassFn Refresh = [](TScanContext& c, std::string& s, TLinkList& l) { ScanMetaRefresh(c, Page, Page, s, l); };
const TPassFn Areas = [](TScanContext& c, std::string& s, TLinkList& l) { ScanAreas(c, Page, Page, s, l, 0); };
const TPassFn Anchors = Generic("<a ", ">", "href");

// One table row: the text in must become out byte for byte, and links must match in the order of
// collection. what only labels a failure.
struct TScanCase {
    const char* what;
    TPassFn pass;
    std::string in;
    std::string out;
    std::vector<std::string> links;
};

// Settings are global and some tests change them, so they are reset on both sides of each test;
// otherwise a refusal set in one test would alter the links accepted in the next.
class LinkScanner : public ::testing::Test {
protected:
    void SetUp() override { ResetSettings(); }
    void TearDown() override { ResetSettings(); }

    void Run(const std::vector<TScanCase>& cases)
    {
        // The context and the link list are new for each row, so a link collected or remembered by
        // one row can't hide the same link in the next. The pass edits text in place. ScanOutput
        // has to be empty again afterwards, since a leftover would show that the pass did not hand
        // over all of its output.
        for (const auto& c : cases) {
            TScanContext ctx;
            TLinkList links;
            std::string text = c.in;
            c.pass(ctx, text, links);
            EXPECT_EQ(text, c.out) << c.what;
            EXPECT_EQ(links.Items(), c.links) << c.what;
            EXPECT_TRUE(ctx.ScanOutput.empty()) << c.what;
        }
    }
};

// Without a task every accepted link counts as new and is made local.
TEST_F(LinkScanner, TagsAndValues)
{
    // Rows with equal in and out still matter: for "c.gif" the local link looks the same, but the
    // address is collected. A tag whose link is handled gets its start written anew, so "<IMG SRC"
    // comes out as "<img SRC", while a tag without the attribute keeps its bytes. The lowsrc row
    // lists "/s.gif" before "/l.gif" although the text has them the other way round, so the src
    // links are collected first.
    Run({
        {"same folder", Images, "<img src=\"c.gif\">", "<img src=\"c.gif\">", {H + "/a/b/c.gif"}},
        {"tag start in the argument's case", Images, "x<IMG SRC=\"/x/y.gif\" alt=1>y",
         "x<img SRC=\"../../x/y.gif\" alt=1>y", {H + "/x/y.gif"}},
        {"no attribute: byte for byte", Images, "<IMG alt=x><P>", "<IMG alt=x><P>", {}},
        {"tag name ended by a line break", Images, "<img\nsrc=\"/x.gif\">", "<img src=\"../../x.gif\">",
         {H + "/x.gif"}},
        {"attribute after a tab", Images, "<img alt=1\tsrc=/x.gif>", "<img alt=1\tsrc=../../x.gif>", {H + "/x.gif"}},
        {"blanks around the value stay around the link", Images, "<img src=\" /x.gif\t\">",
         "<img src=\" ../../x.gif\t\">", {H + "/x.gif"}},
        {"lowsrc before src: both", Images, "<img lowsrc=\"/l.gif\" src=\"/s.gif\">",
         "<img lowsrc=\"../../l.gif\" src=\"../../s.gif\">", {H + "/s.gif", H + "/l.gif"}},
        {"data-src is not src", Images, "<img data-src=\"/d.gif\" src=\"/s.gif\">",
         "<img data-src=\"/d.gif\" src=\"../../s.gif\">", {H + "/s.gif"}},
        {"name inside another value", Images, "<img alt=\"src=/q.gif\" src=\"/s.gif\">",
         "<img alt=\"src=/q.gif\" src=\"../../s.gif\">", {H + "/s.gif"}},
        {"unquoted value ends at a blank", Images, "<img src=/x.gif border=0>", "<img src=../../x.gif border=0>",
         {H + "/x.gif"}},
        {"unbalanced quote", Images, "<img src=\"/x.gif>", "<img src=\"/x.gif>", {}},
        {"escaped quotes", Images, "document.write(\"<img src=\\\"/x.gif\\\">\")",
         "document.write(\"<img src=\\\"../../x.gif\\\">\")", {H + "/x.gif"}},
        {"empty tag does not end the pass", Images, "<img ><img src=\"/x.gif\">", "<img ><img src=\"../../x.gif\">",
         {H + "/x.gif"}},
        {"no end marker", Images, "<img src=\"/x.gif\"", "<img src=\"/x.gif\"", {}},
        {"image tag", Images, "<image src=\"/i.gif\">", "<image src=\"../../i.gif\">", {H + "/i.gif"}},
        {"javascript: in any case", Anchors, "<a href=\"JavaScript:go()\">", "<a href=\"JavaScript:go()\">", {}},
        {"fragment alone", Anchors, "<a href=\"#top\">", "<a href=\"#top\">", {}},
        {"only the attribute's own value", Anchors, "<a href=\"/c.htm\" title=\"/c.htm\">",
         "<a href=\"../../c.htm\" title=\"/c.htm\">", {H + "/c.htm"}},
        {"root link does not touch other slashes", Anchors, "<a class=\"x/y\" href=\"/\">",
         "<a class=\"x/y\" href=\"../../index.html\">", {H + "/"}},
        {"same link twice: collected once", Anchors, "<a href=\"/c.htm\">1</a><a href=\"/c.htm\">2</a>",
         "<a href=\"../../c.htm\">1</a><a href=\"../../c.htm\">2</a>", {H + "/c.htm"}},
        {"fragment kept after the local name", Anchors, "<a href=\"/c.htm#s\">", "<a href=\"../../c.htm#s\">",
         {H + "/c.htm"}},
        {"plus in a plain URL", Anchors, "<a href=\"/C++.htm\">", "<a href=\"../../C++.htm\">", {H + "/C++.htm"}},
        {"area is not an anchor", Anchors, "<area href=\"/m.htm\">", "<area href=\"/m.htm\">", {}},
        {"areas", Areas, "<area shape=rect href=\"/m.htm\">", "<area shape=rect href=\"../../m.htm\">",
         {H + "/m.htm"}},
        {"backgrounds of any tag", Backgrounds, "<body background=\"/bg.gif\"><td background=t.gif>",
         "<body background=\"../../bg.gif\"><td background=t.gif>", {H + "/bg.gif", H + "/a/b/t.gif"}},
        {"script file", Scripts, "<SCRIPT src=\"/s.js\"></SCRIPT>", "<script src=\"../../s.js\"></script>",
         {H + "/s.js"}},
        {"src of the opening tag only", Scripts,
         "<script type=\"text/javascript\">document.write('<img src=\"/i.gif\">');</script>",
         "<script type=\"text/javascript\">document.write('<img src=\"/i.gif\">');</script>", {}},
        {"refresh after a blank", Refresh, "<META http-equiv=\"refresh\" content=\"0; URL=/r.htm\">",
         "<META http-equiv=\"refresh\" content=\"0; URL=../../r.htm\">", {H + "/r.htm"}},
        {"refresh after ;", Refresh, "<meta http-equiv=refresh content=\"0;url=/r.htm\">",
         "<META http-equiv=refresh content=\"0;url=../../r.htm\">", {H + "/r.htm"}},
        {"refresh after a comma", Refresh, "<META content=\"0,URL=/r.htm\">", "<META content=\"0,URL=/r.htm\">", {}},
        {"refresh tag closed by />", Refresh,
         "<meta http-equiv=\"refresh\" content=\"0;URL=/r.htm\" /><p>x</p><a href=\"y\">",
         "<META http-equiv=\"refresh\" content=\"0;URL=../../r.htm\" /><p>x</p><a href=\"y\">", {H + "/r.htm"}},
        {"refresh content in apostrophes", Refresh, "<meta content='0; URL=/r.htm'><a href=\"y.htm\">",
         "<META content='0; URL=../../r.htm'><a href=\"y.htm\">", {H + "/r.htm"}},
        {"URL= in the text behind a meta tag", Refresh, "<meta charset=utf-8><p>Type; URL=/q.htm</p><a href=\"y\">",
         "<meta charset=utf-8><p>Type; URL=/q.htm</p><a href=\"y\">", {}},
        {"frame on another host of the site", Frames, "<frame src=\"http://img.h.com/f.htm\">",
         "<frame src=\"../../../img.h.com/f.htm\">", {"http://img.h.com/f.htm"}},
        {"inline frame on another host of the site", IFrames, "<iframe src=\"http://img.h.com/f.htm\"></iframe>",
         "<iframe src=\"http://img.h.com/f.htm\"></iframe>", {}},
        {"inline frame on the host", IFrames, "<iframe src=\"/f.htm\"></iframe>",
         "<iframe src=\"../../f.htm\"></iframe>", {H + "/f.htm"}},
        {"picture of another site", Images, "<img src=\"http://o.org/p.gif\">", "<img src=\"http://o.org/p.gif\">",
         {}},
        {"picture anywhere", Generic("<img ", ">", "src", 0, true), "<img src=\"http://o.org/p.gif\">",
         "<img src=\"../../../o.org/p.gif\">", {"http://o.org/p.gif"}},
        {"host with a user part", Anchors, "<a href=\"http://x@www.h.com/\">", "<a href=\"http://x@www.h.com/\">", {}},
    });
}

// The link is in capitals and the setting in small letters, so the first row passes only if letter
// case is ignored.
TEST_F(LinkScanner, CookiesUrlRefusal)
{
    const std::string in = "<a href=\"/COOKIES.ASP?x=1\">";
    struct TCase {
        bool refuse;
        std::string cookies;
        bool rewritten;
    } cases[] = {{true, "cookies.asp?", false}, {false, "cookies.asp?", true}, {true, "", true}};
    // Refusal needs both the switch and a text. The last row guards the empty text, which as a
    // plain substring would be found in every address and so refuse every link.
    for (const auto& c : cases) {
        Settings().RefuseCookiesUrl = c.refuse;
        Settings().CookiesUrl.Set(c.cookies);
        TScanContext ctx;
        TLinkList links;
        std::string text = in;
        Anchors(ctx, text, links);
        // Rewriting and collecting go together: a refused link keeps its text and is not in the
        // list.
        EXPECT_EQ(text != in, c.rewritten) << c.refuse << " " << c.cookies;
        EXPECT_EQ(links.Count(), c.rewritten ? 1u : 0u);
    }
}

// The task decides: known addresses point at their final item's file; new
// ones ask Admit; refused or unstorable ones stay online.
class LinkScannerTask : public LinkScanner {
protected:
    // The base SetUp runs first so the settings are at their defaults before the task is filled.
    // The page's own address is added before the tests add theirs, as the task's first item.
    void SetUp() override
    {
        LinkScanner::SetUp();
        TTaskItem start = ZeroItem();
        start.Url.Set(Page);
        Task.AddUrl(start);
        Ctx.Task = &Task;
        // Each question is logged before the answer, so refused addresses appear in Asked too. A
        // refusal is -1; otherwise the address is stored and its index returned, which makes it a
        // known address for later links.
        Ctx.Admit = [this](const std::string& Url, TAdmitRule Rule) {
            Asked.push_back(Url);
            Rules.push_back(Rule);
            if (Url.find("refused") != std::string::npos)
                return -1;
            TTaskItem it = ZeroItem();
            it.Url.Set(Url);
            return Task.FindOrAddUrl(it);
        };
    }
    // Text is a copy, so callers can still compare the result with their input. Ctx, Links and
    // Asked are not reset between calls; counts checked after a second Scan include the first.
    std::string Scan(const TPassFn& Pass, std::string Text)
    {
        Pass(Ctx, Text, Links);
        return Text;
    }

    TTask Task;
    TScanContext Ctx;
    TLinkList Links;
    std::vector<std::string> Asked;
    std::vector<TAdmitRule> Rules;
};

TEST_F(LinkScannerTask, KnownNewRefusedAndLong)
{
    // The redirect has to be in place before the first scan. The link to "/old.htm" then points at
    // the file of "/new.htm", keeps "#f", and causes neither a question nor a collected link.
    TTaskItem old = ZeroItem();
    old.Url.Set(H + "/old.htm");
    const int32_t oldIndex = Task.AddUrl(old);
    Task.SetRedirect(oldIndex, H + "/new.htm");

    EXPECT_EQ(Scan(Anchors, "<a href=\"/old.htm#f\">"), "<a href=\"../../new.htm#f\">");
    EXPECT_TRUE(Asked.empty());
    EXPECT_EQ(Links.Count(), 0u);

    EXPECT_EQ(Scan(Anchors, "<a href=\"/x.htm\">"), "<a href=\"../../x.htm\">");
    EXPECT_GE(Task.FindUrl(H + "/x.htm"), 0);
    // Two links to one refused address, one with a fragment, give a single entry in Asked: the
    // fragment is not part of the question, and a refusal is remembered. The fragment does stay in
    // the absolute link.
    EXPECT_EQ(Scan(Anchors, "<a href=\"/refused.htm#f\"><a href=\"/refused.htm\">"),
              "<a href=\"http://www.h.com/refused.htm#f\"><a href=\"http://www.h.com/refused.htm\">");
    EXPECT_EQ(Asked, (std::vector<std::string>{H + "/x.htm", H + "/refused.htm"}));

    // A file name of 134 characters is turned down before Admit is asked, so Asked stays at two
    // entries and the link is written as a full online address.
    const std::string longPath = "/" + std::string(130, 'p') + ".htm";
    EXPECT_EQ(Scan(Anchors, "<a href=\"" + longPath + "\">"), "<a href=\"" + H + longPath + "\">");
    EXPECT_EQ(Asked.size(), 2u);
}

// A base address that the task redirects: links resolve against its final
// address and their local links start from that address's file, in every
// pass of the page (the passes share the split base).
TEST_F(LinkScannerTask, RedirectedBaseGivesLinksFromItsFinalFile)
{
    // With the final address "/new/deep/p.htm", "x.gif" means "/new/deep/x.gif", "../q.htm" means
    // "/new/q.htm", and "/top.htm" lies two folders up.
    TTaskItem moved = ZeroItem();
    moved.Url.Set(H + "/old/p.htm");
    Task.SetRedirect(Task.AddUrl(moved), H + "/new/deep/p.htm");
    const std::string base = H + "/old/p.htm";
    const std::vector<std::pair<std::string, std::string>> passes = {
        {"<img src=\"x.gif\">", "<img src=\"x.gif\">"},
        {"<a href=\"../q.htm\">", "<a href=\"../q.htm\">"},
        {"<a href=\"/top.htm\">", "<a href=\"../../top.htm\">"},
    };
    // All three texts go through the same Ctx, so the later passes meet whatever the first one
    // kept about the base. The comparison with 0 asks whether the text begins with "<img".
    for (const auto& [in, out] : passes) {
        std::string text = in;
        if (in.rfind("<img", 0) == 0)
            ScanImages(Ctx, Page, base, text, Links, false);
        else
            ScanTagAttribute(Ctx, Page, base, text, Links, 0, false, "<a ", ">", "href");
        EXPECT_EQ(text, out) << in;
    }
    // The first two rows read the same before and after, and would also do so with the old base.
    // Only the stored addresses show which base was used.
    EXPECT_GE(Task.FindUrl(H + "/new/deep/x.gif"), 0);
    EXPECT_GE(Task.FindUrl(H + "/new/q.htm"), 0);
    EXPECT_LT(Task.FindUrl(H + "/old/x.gif"), 0);
}

TEST_F(LinkScannerTask, LinkTagRelChoosesTheRule)
{
    const std::string text = "<link rel=\"stylesheet\" href=\"/s.css\"><link rel=\"shortcut icon\" href=\"/f.ico\">"
                             "<link rel=\"next\" href=\"/p2.htm\">";
    // The rewritten text is dropped; just the rule passed for each link counts. The three
    // addresses are all new, as a known one would not reach Admit and would leave no rule behind.
    Scan([](TScanContext& c, std::string& s, TLinkList& l) { ScanLinkTags(c, Page, Page, s, l); }, text);
    EXPECT_EQ(Rules, (std::vector<TAdmitRule>{TAdmitRule::Pass, TAdmitRule::Pass, TAdmitRule::Anchor}));
}

TEST_F(LinkScannerTask, RewrittenLinksAreNotReadAgain)
{
    // The second pass looks for the same tag and attribute as the first, with the same Ctx. Read
    // as an online link from "/a/b/", the local "../../../img.h.com/p.gif" would climb to the
    // root, lose the spare "../" and become "/img.h.com/p.gif" on the page's host; the last check
    // looks for that address.
    const auto srcAgain = Generic("<img ", ">", "src");
    const std::string once = Scan(Images, "<img src=\"http://img.h.com/p.gif\">");
    EXPECT_EQ(once, "<img src=\"../../../img.h.com/p.gif\">");
    Asked.clear();
    EXPECT_EQ(Scan(srcAgain, once), once);
    EXPECT_TRUE(Asked.empty());
    EXPECT_LT(Task.FindUrl(H + "/img.h.com/p.gif"), 0);
}

TEST_F(LinkScannerTask, GrowthCapLeavesTheRestAsItIs)
{
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "<a href=\"/" + std::to_string(i) + "\">";
    // Turning "/0" into "../../0" adds five characters, so 100 spare characters hold at most 20 of
    // the 50 rewrites. The first link must therefore be local and the last one untouched.
    Ctx.Limit = text.size() + 100;
    const std::string out = Scan(Anchors, text);
    EXPECT_TRUE(Ctx.LimitReached);
    EXPECT_LE(out.size(), Ctx.Limit);
    EXPECT_NE(out, text);
    EXPECT_NE(out.find("<a href=\"../../0\">"), std::string::npos);
    EXPECT_NE(out.find("<a href=\"/49\">"), std::string::npos);
}

TEST_F(LinkScannerTask, TemplateExpressionRewritesItsVariable)
{
    TJsClass js;
    std::string text = "<script>var n='x.html';</script><a href=\"{$n}\">";
    js.StartUrl = Page;
    js.BaseUrl = Page;
    js.Stream = &text;
    js.CurTask = &Task;
    // Clear empties the variable list, so it comes before ParseVars, and ParseVars before the
    // scan, which needs n to resolve "{$n}". The value 'x.html' then resolves against the page's
    // folder to "/a/b/x.html".
    js.Clear();
    js.ParseVars(text);
    Ctx.Js = &js;
    Anchors(Ctx, text, Links);
    EXPECT_EQ(Links.Items(), (std::vector<std::string>{H + "/a/b/x.html"}));
    ASSERT_EQ(js.Vars.size(), 1u);
    EXPECT_TRUE(js.Vars[0].Changed);
}

TEST(ScannerSearch, StreamRoutines)
{
    const std::string s = "x<A hRef=1>y";
    EXPECT_EQ(StreamPosText("<a ", s, 1), 2);
    EXPECT_EQ(StreamPosText("<a ", s, 3), 0);
    EXPECT_EQ(StreamPosText("", s, 1), 0);
    EXPECT_EQ(StreamPosText("y!", s, 1), 0);
    EXPECT_EQ(StreamTextBetween("<a ", ">", s, 1), "hRef=1");
    // A ">" ahead of the tag start gives an empty result, not the "b" behind it.
    EXPECT_EQ(StreamTextBetween("<a ", ">", "x>y<a b>", 1), "");
    EXPECT_EQ(StreamTextBetween("<a ", ">", "<a >", 1), "");
    // The tags start at 1, 6 and 11, and "href" stands in the third, so the nearest start before
    // it is 11. Without any "href" the answer is 0, even though a tag is there.
    EXPECT_EQ(StreamLastPosBefore("<a ", "href", "<a x><a y><a href=1>", 1), 11);
    EXPECT_EQ(StreamLastPosBefore("<a ", "href", "<a x>", 1), 0);
    std::string out;
    // The end position is exclusive: 2 to 4 copies "bc", and the returned 4 is where the next copy
    // goes on.
    EXPECT_EQ(CopyToOutput(out, "abcdef", 2, 4), 4);
    EXPECT_EQ(out, "bc");
}

// The search compares many bytes at a time: a match must be found wherever it
// lies against those blocks (first, last, straddling, in the short tail), in
// any letter case, and a near miss or a byte that only folds alike must not match.
TEST(ScannerSearch, StreamPosTextAtEveryOffset)
{
    // Setting bit 0x20 folds letters, but it also turns 0x1C into "<" and a backslash (0x5C) into
    // "|"; the rows with those bytes fail if folding is applied to non-letters. In "\xc8REF" the
    // first byte differs from "H" only in its top bit. The row with Start 2 has to skip the match
    // at 1 and give 33.
    struct TCase {
        std::string Page;
        std::string Text;
        int Start;
        int Pos;
    } cases[] = {
        {"HREF", "href", 1, 1},
        {"0123456789abcdefHref", "href", 1, 17},
        {"0123456789abcdhREF", "href", 1, 15},
        {"0123456789abcdefghijklmnopqrstuvwxyzsrc", "SRC", 1, 37},
        {"0123456789abcdefghijklmnopqrstuvwxyzsr", "src", 1, 0},
        {"hre hre hre hre hre hre hre href", "href", 1, 29},
        {"href............................href", "href", 2, 33},
        {"................<a .............", "<A ", 1, 17},
        {"\x5c...............................\x7c", "|", 1, 33},
        {"................\xe4\xb8\xadhref", "href", 1, 20},
        {"................\xc8REF", "href", 1, 0},
        {"................\x1c!--", "<!--", 1, 0},
        {"................<!--", "<!--", 1, 17},
        {"abc", "abcd", 1, 0},
        {"abc", "c", 4, 0},
        {"s.c.s.c.s.c.s.c.s.c.s.c.s.c.s.c.s.c.sRc", "src", 1, 37},
        {"sXc sYc sZc sac sbc scc sdc sec sfc sgc", "src", 1, 0},
        {"0123456789abcde<A", "<a", 1, 16},
        {"0123456789abcdef<", "<a", 1, 0},
        {"0123456789abcdefghijklmnopqrstu<", "<", 1, 32},
        {"0123456789abcdefghijklmnopqrstuvwxyzX", "x", 20, 34},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(StreamPosText(c.Text, c.Page, c.Start), c.Pos) << c.Page << " / " << c.Text;
}

TEST(ScannerSearch, ReplaceAttrValue)
{
    // The old text is replaced only as the value of the named attribute, so the slash in
    // class="a/b" survives a change of href="/". Without that attribute, without "=" or with
    // another value, the tag comes back unchanged.
    struct TCase {
        std::string tag, attr, oldText, newText, out;
    } cases[] = {
        {"href=\"/\" class=\"a/b\"", "href", "/", "x.htm", "href=\"x.htm\" class=\"a/b\""},
        {"title=\"/a\" href=\"/a\"", "href", "/a", "x", "title=\"/a\" href=\"x\""},
        {"title=\"/a\"", "href", "/a", "x", "title=\"/a\""},
        {"href /a", "href", "/a", "x", "href /a"},
        {"href=\"/b\"", "href", "/a", "x", "href=\"/b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceAttrValue(c.tag, c.attr, c.oldText, c.newText), c.out) << c.tag;
}

TEST(ScannerSearch, FixHtmlStart)
{
    // Only text in front of the first tag brings in an extra "<html>", and the tag already there
    // stays. Leading blanks, a doctype, an XML declaration or another element count as a proper
    // start, and a text with no tag is left alone.
    struct TCase {
        std::string in, out;
    } cases[] = {
        {"text<html>", "<html>text<html>"},
        {"<html><body>", "<html><body>"},
        {"<HTML><body>", "<HTML><body>"},
        {"  \r\n<html>", "  \r\n<html>"},
        {"<!DOCTYPE html><html>", "<!DOCTYPE html><html>"},
        {"<?xml version=\"1.0\"?><html>", "<?xml version=\"1.0\"?><html>"},
        {"<div>x</div><html>", "<div>x</div><html>"},
        {"no tag at all", "no tag at all"},
    };
    for (const auto& c : cases) {
        TScanContext ctx;
        std::string text = c.in;
        FixHtmlStart(ctx, text);
        EXPECT_EQ(text, c.out) << c.in;
        EXPECT_TRUE(ctx.ScanOutput.empty());
    }
}

} // namespace

// The splits the scanner keeps from page to page are those of the rule, for
// an address asked again and after the store was emptied for being full.
TEST(ScanContext, SplitsOfLinkTargetsAreThoseOfTheRule)
{
    TScanContext ctx;
    // Ten addresses more than the store holds force it to be emptied within a round; the second
    // round then asks for all of them again, whether still kept or not.
    const size_t count = TScanContext::kSplitCacheSize + 10;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            const TUrlParts& p = ctx.SplitOf("http://h" + n + ".com:81/d" + n + "/p.php?x=" + n);
            ASSERT_EQ(p.Host, "h" + n + ".com") << i;
            ASSERT_EQ(p.Port, "81") << i;
            ASSERT_EQ(p.Dir, "d" + n + "\\p.php\\") << i;
            ASSERT_EQ(p.FileName, "x=" + n + ".html") << i;
        }
        EXPECT_LE(ctx.Splits.size(), TScanContext::kSplitCacheSize);
    }
    // Without a query the last path segment stays the file name, and Dir holds just the folder
    // with its closing backslash.
    const TUrlParts& first = ctx.SplitOf("http://h.com/a/b.htm");
    EXPECT_EQ(first.Dir, "a\\");
    EXPECT_EQ(ctx.SplitOf("http://h.com/a/b.htm").FileName, "b.htm");
}
