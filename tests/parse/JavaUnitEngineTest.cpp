// The script link engine: registration of functions and variables, the
// rewriting of function bodies, expression evaluation and the call-site passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/JavaUnit.h"
#include "task/Task.h"

namespace {

class JsEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Js.StartUrl = "http://h.com/";
        Js.BaseUrl = "http://h.com/d/p.html";
        Js.Stream = &Page;
    }
    void Load(const std::string& Text)
    {
        Page = Text;
        Js.Clear();
        Js.ParseVars(Page);
    }
    // The page parse's script steps for an ordinary page, then the call sites.
    void RunPage(const std::string& Text)
    {
        Load(Text);
        std::string name;
        Js.ParsePageScripts("window.open", name);
        Js.ParsePageScripts("document.location", name);
        Js.ResolveAll(Links);
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> r;
        for (const TFunctionRecord& f : Js.Functions) r.push_back(f.Name);
        return r;
    }

    TJsClass Js;
    std::string Page;
    TLinkList Links;
};

TEST_F(JsEngineTest, TopLevelVariables)
{
    struct TCase {
        std::string Text;
        std::vector<std::string> Names;
    } cases[] = {
        {"var a='x'; function f(){ var b='y'; } var c='z';", {"a", "c"}},
        {"var i; var a='x';", {}},
        {"function f(){ if(x){ var b='y'; } var c='q'; } var d='z';", {"d"}},
        // A "function " without a body: what follows still counts as top level.
        {"function f var e='1';", {"e"}},
        {"no declarations at all", {}},
    };
    for (const TCase& c : cases) {
        Load(c.Text);
        std::vector<std::string> got;
        for (const TVarRecord& v : Js.Vars) got.push_back(v.Name);
        EXPECT_EQ(got, c.Names) << c.Text;
    }
    Load("var A='x'; var a='y'; var b=\"z\";");
    EXPECT_EQ(Js.FindVar("a"), 0);
    EXPECT_EQ(Js.FindVar("B"), 2);
    EXPECT_EQ(Js.FindVar("c"), -1);
}

TEST_F(JsEngineTest, ScriptFunctionsRegisterWrappers)
{
    struct TCase {
        std::string Data;
        std::string FuncName;
        std::vector<std::string> Names;
        std::string Expr;    // of the last record
        std::string NewData; // empty: unchanged
    } cases[] = {
        {"function go(url){ window.open(url); }", "go", {"go"}, "", ""},
        {"function go(){ window.open('a.html'); }", "window.open", {}, "", ""},
        {"function go(n){ var u='/x/a.html'; window.open(u); }", "go", {"go"}, "'/x/a.html'",
         "function go(n){ var u='../x/a.html'; window.open(u); }"},
        {"function go(n){ window.open('/p/'+n+'.htm'); }", "go", {"go"}, "'/p/'+n+'.htm'",
         "function go(n){ window.open('../p/'+n+'.htm'); }"},
        // Two functions with one expression text: registered once.
        {"function f(n){ window.open('/p/'+n); } function g(n){ window.open('/p/'+n); }", "g", {"f"},
         "'/p/'+n", "function f(n){ window.open('../p/'+n); } function g(n){ window.open('../p/'+n); }"},
        // A name that is neither parameter nor variable: kept, no rewrite.
        {"function go(n){ var u=base+n; window.open(u); }", "go", {"go"}, "base+n", ""},
        // The local variable traces to nothing: FuncName is cleared.
        {"function go(n){ window.open(u); }", "", {}, "", ""},
        {"no call name here", "", {}, "", ""},
        // "window.opener" is no call site of "window.open".
        {"function go(u){ window.opener(u); }", "", {}, "", ""},
    };
    for (const TCase& c : cases) {
        Load("");
        std::string out, fn;
        Js.ParseScriptFunctions(c.Data, out, "window.open", fn);
        EXPECT_EQ(fn, c.FuncName) << c.Data;
        EXPECT_EQ(Names(), c.Names) << c.Data;
        if (!c.Names.empty()) {
            EXPECT_EQ(Js.Functions.back().Expr, c.Expr) << c.Data;
            EXPECT_EQ(Js.Functions.back().Paras.size(), 1u) << c.Data;
        }
        for (const TFunctionRecord& f : Js.Functions) {
            if (!f.Expr.empty()) {
                EXPECT_TRUE(f.Replaced) << c.Data;
            }
        }
        EXPECT_EQ(out, c.NewData.empty() ? c.Data : c.NewData) << c.Data;
    }
}

TEST_F(JsEngineTest, ScriptFunctionsInPlaceAndTwice)
{
    // The page parse hands the same text as input and output, once per call name;
    // the second pass must not read the first pass's local links as online ones.
    Load("");
    std::string text = "function go(n){ window.open('/s.asp?c='+n); document.location='/s.asp?c='+n; }";
    std::string fn;
    Js.ParseScriptFunctions(text, text, "window.open", fn);
    const std::string once = text;
    EXPECT_EQ(once, "function go(n){ window.open('../s.asp/c='+n+\".html\"); "
                    "document.location='../s.asp/c='+n+\".html\"; }");
    Js.ParseScriptFunctions(text, text, "document.location", fn);
    EXPECT_EQ(text, once);
    EXPECT_EQ(Js.Functions.size(), 1u);
}

TEST_F(JsEngineTest, PageScripts)
{
    // The call name outside any script block still registers its record.
    RunPage("<a onclick=\"window.open('/x/a.html')\">");
    EXPECT_EQ(Names(), std::vector<std::string>{"window.open"});

    // Only the first block that wraps the call name is registered and rewritten.
    const std::string page = "<script>function f(n){ window.open('/a/'+n); }</script>"
                             "<SCRIPT type=x>function g(n){ window.open('/b/'+n); }</SCRIPT>";
    Load(page);
    std::string fn;
    Js.ParsePageScripts("window.open", fn);
    EXPECT_EQ(fn, "f");
    EXPECT_EQ(Names(), (std::vector<std::string>{"window.open", "f"}));
    EXPECT_EQ(Page, "<script>function f(n){ window.open('../a/'+n); }</script>"
                    "<SCRIPT type=x>function g(n){ window.open('/b/'+n); }</SCRIPT>");

    // A script tag without attributes, or with a line break after its name.
    for (const char* open : {"<script>", "<script\n>"}) {
        Load(std::string(open) + "function f(n){ window.open('/a/'+n); }</script>");
        Js.ParsePageScripts("window.open", fn);
        EXPECT_EQ(fn, "f") << open;
    }
    EXPECT_EQ(Js.StartUrl, "http://h.com/");
    Js.Clear();
    EXPECT_EQ(Js.BaseUrl, "http://h.com/d/p.html");
    EXPECT_EQ(Js.Stream, &Page);
    EXPECT_TRUE(Js.Functions.empty());
    EXPECT_TRUE(Js.Vars.empty());
}

TEST_F(JsEngineTest, CallSites)
{
    struct TCase {
        std::string Text, After;
        std::vector<std::string> Links;
    } cases[] = {
        {"<script>window.open('/x/a.html'); window.open('/x/a.html')</script>",
         "<script>window.open('../x/a.html'); window.open('../x/a.html')</script>", {"http://h.com/x/a.html"}},
        {"<script>var u='/x/b.html';\nwindow.open(u)</script>", "<script>var u='../x/b.html';\nwindow.open(u)</script>",
         {"http://h.com/x/b.html"}},
        {"<script>var u = '/x/b.html';\nwindow.open(u)</script>", "", {"http://h.com/x/b.html"}},
        {"<script>var u=\"/x/b.html\";\nwindow.open(u)</script>",
         "<script>var u=\"../x/b.html\";\nwindow.open(u)</script>", {"http://h.com/x/b.html"}},
        {"<script>document.location='/x/c.html';</script>", "<script>document.location='../x/c.html';</script>",
         {"http://h.com/x/c.html"}},
        {"<script>document.location = '/x/c.html';</script>", "", {}},
        {"<script>function go(p){ window.open('/pages/'+p); }</script><a href=\"#\" onclick=\"go('x.html')\">",
         "<script>function go(p){ window.open('../pages/'+p); }</script><a href=\"#\" onclick=\"go('x.html')\">",
         {"http://h.com/pages/x.html"}},
        {"<script>function go(p){ window.open('/pages/'+p); }</script><a onclick=\"go( )\">",
         "<script>function go(p){ window.open('../pages/'+p); }</script><a onclick=\"go( )\">", {}},
        // Fewer arguments than the function has parameters.
        {"<script>function go(a,b){ window.open('/p/'+a+b); }</script><a onclick=\"go('x')\">",
         "<script>function go(a,b){ window.open('../p/'+a+b); }</script><a onclick=\"go('x')\">", {}},
        // Off the start host, or not resolvable: nothing.
        {"<script>window.open('http://other.com/a.html'); window.open('mailto:x@h.com')</script>", "", {}},
        // A fragment stays in the local link and leaves the collected address.
        {"<script>window.open('/x/a.html#top')</script>", "<script>window.open('../x/a.html#top')</script>",
         {"http://h.com/x/a.html"}},
        // A script file's call without a ">" behind it.
        {"window.open('/x/a.html');", "window.open('../x/a.html');", {"http://h.com/x/a.html"}},
        // Whole identifiers only.
        {"<script>mywindow.open('/x/q.html'); window.openX('/x/r.html'); window.open ('/x/s.html')</script>", "",
         {}},
        // Plain values with "+" are left to the expression passes.
        {"<script>window.open('/x/'+n)</script>", "", {}},
    };
    for (const TCase& c : cases) {
        Links.Clear();
        RunPage(c.Text);
        EXPECT_EQ(Page, c.After.empty() ? c.Text : c.After) << c.Text;
        EXPECT_EQ(Links.Items(), c.Links) << c.Text;
    }
}

TEST_F(JsEngineTest, WrapperCallSitesOnlyAsWholeNames)
{
    RunPage("<script>function go(u){ window.open(u); }</script>"
            "<a onclick=\"ago('/x/1.html')\"><a onclick=\"cargo.go('/x/2.html')\">"
            "<a onclick=\"go ('/x/3.html')\"><a onclick=\"go('/x/4.html')\">");
    EXPECT_EQ(Links.Items(), std::vector<std::string>{"http://h.com/x/4.html"});
    EXPECT_NE(Page.find("go('../x/4.html')"), std::string::npos);
    EXPECT_NE(Page.find("ago('/x/1.html')"), std::string::npos);
}

TEST_F(JsEngineTest, RewrittenLinksAreNotReadAgain)
{
    // The wrapper hands its parameter to both call names, so it is registered
    // twice; its call sites are rewritten once and the local link is not
    // collected as a further address.
    RunPage("<script>function go(u){ window.open(u); document.location=u; }</script>"
            "<a onclick=\"go('/a.asp?x=1&y=2')\">");
    EXPECT_EQ(Links.Items(), std::vector<std::string>{"http://h.com/a.asp?x=1&y=2"});
    EXPECT_NE(Page.find("go('../a.asp/x=1/y=2.html')"), std::string::npos) << Page;
}

TEST_F(JsEngineTest, KnownAddressesUseTheirFinalUrl)
{
    TTask task;
    TTaskItem it = ZeroItem();
    it.Url.Set("http://h.com/");
    ASSERT_EQ(task.AddUrl(it), 0);
    it.Url.Set("http://h.com/x/old.html");
    const int32_t old = task.AddUrl(it);
    ASSERT_GE(old, 0);
    task.SetRedirect(old, "http://h.com/y/new.html");
    Js.CurTask = &task;
    RunPage("<script>window.open('/x/old.html#k')</script><script>window.open('/x/other.html')</script>");
    EXPECT_EQ(Page, "<script>window.open('../y/new.html#k')</script><script>window.open('../x/other.html')</script>");
    EXPECT_EQ(Links.Items(), std::vector<std::string>{"http://h.com/x/other.html"});
}

TEST_F(JsEngineTest, RefusedAddressesStayAbsolute)
{
    Js.Admits = [](const std::string& Url) { return Url.find("/deep/") == std::string::npos; };
    RunPage("<script>window.open('/deep/a.html'); </script><script>window.open('/x/b.html')</script>");
    EXPECT_EQ(Page, "<script>window.open('http://h.com/deep/a.html'); </script>"
                    "<script>window.open('../x/b.html')</script>");
}

TEST_F(JsEngineTest, LinkExpressions)
{
    struct TCase {
        std::string Page, Expr;
        bool Result;
        std::string NewExpr, Name;
    } cases[] = {
        {"var base='pics/';", "base+'a.jpg'", false, "pics/a.jpg", ""},
        {"var base=\"pics/\";", "base+'a.jpg'", false, "pics/a.jpg", ""},
        {"var n='x.html';", "{$n}", false, "x.html", ""},
        {"", "'page.asp?id='+id", false, "", ""},
        {"function show(id){ return id; }", "show.php?id={$id}", true, "show.php/id={$id}.html", "show"},
        // A "+" expression of a server page gets the suffix too, quoted like its literals.
        {"function show(id){ return id; }", "'show.php?id='+id", true, "'show.php/id='+id+'.html'", "show"},
        {"function show(id){ return id; }", "\"show.php?id=\"+id", true, "\"show.php/id=\"+id+\".html\"", "show"},
        {"function show(id){ return id; }", "'/x/'+id+'.jpg'", true, "'../x/'+id+'.jpg'", "show"},
        // The names are split over two functions: neither covers them.
        {"function f(a){ } function g(b){ }", "'/x/'+a+b", false, "", ""},
        {"function f(a){ } function g(b, A){ }", "'/x/'+a+b", true, "'../x/'+a+b", "g"},
        // The leading literal is on another host: true, but nothing to write.
        {"function show(id){ }", "'http://other.com/a?id='+id", true, "", "show"},
        {"", "plain.html", false, "", ""},
    };
    for (const TCase& c : cases) {
        Load(c.Page);
        TFunctionRecord f;
        f.Expr = c.Expr;
        EXPECT_EQ(Js.EvalLinkExpression(f), c.Result) << c.Expr << " in " << c.Page;
        EXPECT_EQ(f.NewExpr, c.NewExpr) << c.Expr << " in " << c.Page;
        if (c.Result) {
            EXPECT_EQ(f.Name, c.Name) << c.Expr;
        }
    }

    Load("function show(id){ return id; }");
    TFunctionRecord f;
    f.Expr = "show.php?id={$id}";
    ASSERT_TRUE(Js.EvalLinkExpression(f));
    EXPECT_EQ(f.Paras, TParas{"id"});
    ASSERT_EQ(f.Parts.size(), 2u);
    EXPECT_EQ(f.Parts[1].Kind, pkParam);
    EXPECT_EQ(f.Parts[1].Index, 0);
}

TEST_F(JsEngineTest, AttributeExpressionsResolveAtCallSites)
{
    // What the link scanner does for <img src="'/pic/'+id+'.jpg'">: evaluate,
    // register the record, and let the call sites supply the values.
    const std::string page = "<script>function show(id){ x(id); }</script><img src=\"'/pic/'+id+'.jpg'\">"
                             "<a onclick=\"show('7')\"><a onclick=\"show('8')\">";
    Load(page);
    TFunctionRecord f;
    f.Expr = "'/pic/'+id+'.jpg'";
    ASSERT_TRUE(Js.EvalLinkExpression(f));
    Js.AddFunction(f, true);
    Js.AddFunction(f, true);
    ASSERT_EQ(Js.Functions.size(), 1u);
    EXPECT_TRUE(Js.Functions[0].Replaced);
    Js.ResolveAll(Links);
    EXPECT_EQ(Links.Items(), (std::vector<std::string>{"http://h.com/pic/7.jpg", "http://h.com/pic/8.jpg"}));
    EXPECT_EQ(Page, page);
}

TEST_F(JsEngineTest, ChainsOfFunctionsEnd)
{
    // f's call site in g passes g's parameter on, and g's call site in f
    // passes f's: the repetition ends when the chain comes back to f.
    RunPage("<script>function f(a){ window.open('/p/'+a); g(x+a+y); } function g(b){ f(x+b+y); }</script>");
    EXPECT_TRUE(Links.Empty());
    // A record whose name occurs nowhere in the page ends after one pass.
    Load("<p>nothing</p>");
    TFunctionRecord r;
    r.Name = "absent";
    r.Paras = {"a"};
    r.Expr = "'/x/'+a";
    Js.AddFunction(r, true);
    Js.ResolveAll(Links);
    EXPECT_EQ(Js.Functions[0].Name, "absent");
}

TEST_F(JsEngineTest, CallSiteEvaluationKeepsTheRecord)
{
    // Evaluating the first call's "+" argument tries other functions' headers
    // and finds none; the record must still describe show(id) for the next call.
    RunPage("<script>function show(id){ window.open('/s/'+id); } "
            "function other(q){ }</script><a onclick=\"show(x+n+y)\"><a onclick=\"show('5')\">");
    EXPECT_EQ(Links.Items(), std::vector<std::string>{"http://h.com/s/5"});
}

TEST_F(JsEngineTest, GrowthIsCapped)
{
    // Every "/a" of the stretch would become a long local link.
    Js.BaseUrl = "http://h.com/1/2/3/4/5/6/7/8/9/p.html";
    std::string page = "<script>window.open('/a') ";
    for (int i = 0; i < 200000; ++i) page += "/a";
    page += "</script>";
    RunPage(page);
    EXPECT_LE(Page.size(), 4 * page.size() + kGrowthAllowance);
    EXPECT_TRUE(Js.LimitReached());
}

TEST_F(JsEngineTest, HostilePagesEnd)
{
    auto repeat = [](const std::string& s, size_t n) {
        std::string r;
        r.reserve(s.size() * n);
        for (size_t i = 0; i < n; ++i) r += s;
        return r;
    };
    const std::vector<std::string> pages = {
        repeat("function ", 100000) + "window.open(u)",
        "<script>window.open(u) " + repeat("function go(u){ window.open(u) ", 20000) + "</script>",
        "<script>function go(u){ window.open(u); }</script>" + repeat("go(", 100000),
        "<script>function go(u){ window.open(u); }</script>" + repeat("go(go(", 20000) + repeat(")", 40000),
        repeat("var ", 100000) + "window.open(x)",
        "<script>" + repeat("var v=1 ", 50000) + "function f(n){ window.open(v) }</script>",
        repeat("window.open", 100000),
        repeat("<script ", 50000) + "window.open('x')",
        "<script>function f(a){ window.open('/p/'+a) } " + repeat("f(a+'", 50000) + "</script>",
        repeat("{", 100000) + "function f(n){ window.open('/a/'+n) }" + repeat("}", 100000),
    };
    for (const std::string& p : pages) {
        Links.Clear();
        RunPage(p);
        for (size_t i = 0; i < 200; ++i) {
            TFunctionRecord f;
            f.Expr = "'/x/'+a" + std::to_string(i);
            Js.EvalLinkExpression(f);
        }
        EXPECT_LE(Page.size(), 4 * p.size() + kGrowthAllowance);
        EXPECT_LE(Js.Functions.size(), kMaxFunctions);
    }
}

} // namespace
