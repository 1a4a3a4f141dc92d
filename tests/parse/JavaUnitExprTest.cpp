// The text layer of the script link engine: expression splitting, rebuilding,
// call, header and declaration parsing, and the joining of call arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/JsExpr.h"

namespace {

// The page lies one folder below its host, so a root address such as /x/pic/ must come back as
// ../x/pic/ in the rebuilt expressions.
const std::string kBase = "http://h.com/d/p.html";

struct TPart {
    std::string Text;
    TParaKind Kind;
    // Counts from 1 and names the first character of the text itself, past an opening quote or {$.
    // In 'pic/'+n the quote is at 1, pic/ starts at 2 and n stands at 8.
    int32_t Position;
};

void ExpectParts(const TParaRecordArray& Got, const std::vector<TPart>& Want, const std::string& Ctx)
{
    // The size check has to come before the loop, which indexes Got by the length of Want. Its
    // failure leaves only this helper, so the caller still goes on to compare the rebuilt string.
    ASSERT_EQ(Got.size(), Want.size()) << Ctx;
    for (size_t i = 0; i < Want.size(); ++i) {
        EXPECT_EQ(Got[i].Text, Want[i].Text) << Ctx << " part " << i;
        EXPECT_EQ(Got[i].Kind, Want[i].Kind) << Ctx << " part " << i;
        EXPECT_EQ(Got[i].Position, Want[i].Position) << Ctx << " part " << i;
        // Splitting binds no name to an argument, so the index stays at -1. A value of 0 or more
        // selects an entry of the argument list when the parts are joined.
        EXPECT_EQ(Got[i].Index, -1) << Ctx << " part " << i;
    }
}

TEST(JsExprTest, PlusExpressionParts)
{
    struct TCase {
        std::string Expr, CutExpr;
        std::vector<TPart> Parts;
        std::string Rebuilt;
    } cases[] = {
        {"'pic/'+n+'.jpg';", "'pic/'+n+'.jpg'",
         {{"pic/", pkText, 2}, {"n", pkName, 8}, {".jpg", pkText, 11}}, "'pic/'+n+'.jpg'"},
        {"'a'+''+''+b", "'a'+''+''+b", {{"a", pkText, 2}, {"b", pkName, 11}}, "'a'+''+''+b"},
        // The leading literal becomes the relative local link.
        {"'/x/pic/'+n)", "'/x/pic/'+n", {{"/x/pic/", pkText, 2}, {"n", pkName, 11}}, "'../x/pic/'+n"},
        // A literal that only ends in a quote, and blanks around the pieces.
        {" base + 'a.jpg' ", " base + 'a.jpg' ", {{"base", pkName, 2}, {"a.jpg", pkText, 10}}, " base + 'a.jpg' "},
        // A server page gets the suffix that makes the script add ".html".
        {"'show.asp?id='+n", "'show.asp?id='+n", {{"show.asp?id=", pkText, 2}, {"n", pkName, 16}},
         "'show.asp/id='+n+\".html\""},
        // A leading literal on another host gives no rebuild, and so no suffix.
        {"'http://other.com/a.asp?id='+n", "'http://other.com/a.asp?id='+n",
         {{"http://other.com/a.asp?id=", pkText, 2}, {"n", pkName, 30}}, ""},
    };
    for (const TCase& c : cases) {
        // The parser shortens its argument in place, so each case works on a copy and compares it
        // with CutExpr: a closing ";" or an unmatched ")" goes, while outer blanks stay. An empty
        // '' yields no part but still counts in the positions, which puts b at 11 in 'a'+''+''+b.
        std::string e = c.Expr;
        TParaRecordArray parts;
        const std::string r = ParsePlusExpression(e, kBase, parts);
        EXPECT_EQ(e, c.CutExpr) << c.Expr;
        ExpectParts(parts, c.Parts, c.Expr);
        EXPECT_EQ(r, c.Rebuilt) << c.Expr;
    }
}

TEST(JsExprTest, TemplateExpressionParts)
{
    struct TCase {
        std::string Expr;
        std::vector<TPart> Parts;
        std::string Rebuilt;
    } cases[] = {
        {"a/{$id}.html", {{"a/", pkText, 1}, {"id", pkName, 5}, {".html", pkText, 8}}, "a/{$id}.html"},
        {"/x/{$a}/{$b}.jpg>", {{"/x/", pkText, 1}, {"a", pkName, 6}, {"/", pkText, 8}, {"b", pkName, 11},
                               {".jpg", pkText, 13}}, "../x/{$a}/{$b}.jpg"},
        // A part stands where its trimmed text begins, so the rebuild replaces
        // exactly that text and not the blank before it.
        {"{$a} x?y", {{"a", pkName, 3}, {"x?y", pkText, 6}}, "{$a} x/y"},
        {"/x/{$ id }", {{"/x/", pkText, 1}, {"id", pkName, 7}}, "../x/{$ id }"},
        // An unclosed placeholder stays literal text, and the walk ends.
        {"/x/{$id", {{"/x/", pkText, 1}, {"{$id", pkText, 4}}, "../x/{$id"},
        {"{$n}", {{"n", pkName, 3}}, "{$n}"},
    };
    for (const TCase& c : cases) {
        std::string e = c.Expr;
        TParaRecordArray parts;
        const std::string r = ParseTemplateExpression(e, kBase, parts);
        ExpectParts(parts, c.Parts, c.Expr);
        // The rebuild stops before a ">", and a "?" in literal text becomes "/", so {$a} x?y gives
        // {$a} x/y. Placeholders are copied as written, with their inner blanks.
        EXPECT_EQ(r, c.Rebuilt) << c.Expr;
    }
}

TEST(JsExprTest, OversizedExpressionsAreNotSplit)
{
    // This text is 6 characters longer than kMaxExprLength, while manyParts holds kMaxExprParts +
    // 1 literals and a name, so each input breaks a limit.
    std::string longExpr = "'/a/'+" + std::string(kMaxExprLength, 'n');
    std::string manyParts;
    for (size_t i = 0; i <= kMaxExprParts; ++i) manyParts += "'x'+";
    manyParts += "n";
    std::string manyNames;
    // Each round adds a literal and a placeholder, which makes two parts, so the count ends well
    // above kMaxExprParts.
    for (size_t i = 0; i <= kMaxExprParts; ++i) manyNames += "a{$n}";
    for (std::string e : {longExpr, manyParts}) {
        TParaRecordArray parts;
        EXPECT_EQ(ParsePlusExpression(e, kBase, parts), "");
        // A refused expression leaves no partial list behind, so an empty list and an empty result
        // go together.
        EXPECT_TRUE(parts.empty());
    }
    TParaRecordArray parts;
    EXPECT_EQ(ParseTemplateExpression(manyNames, kBase, parts), "");
    EXPECT_TRUE(parts.empty());
}

// The name is the last word before the "(" or "=", and a blank directly before the "=" makes the
// parse fail. For a call the value is the first argument only, ended by ",", ";" or ")", with its
// leading blank kept; an empty argument list counts as failure.
TEST(JsExprTest, CallOrAssign)
{
    struct TCase {
        std::string S;
        bool Ok;
        std::string Name, Value;
    } cases[] = {
        {"window.open('a.html','w',800)", true, "window.open", "'a.html'"},
        {"document.location='b.html';", true, "document.location", "'b.html'"},
        {"document.location = 'b.html'", false, "", ""},
        {"x\r\n  window.open( 'a.html')", true, "window.open", " 'a.html'"},
        {"go()", false, "", ""},
        {"f(a;b)", true, "f", "a"},
        {"no call here", false, "", ""},
        // An "=" before the "(" makes it an assignment.
        {"u=go(x)", true, "u", "go(x)"},
    };
    for (const TCase& c : cases) {
        // Both strings start with stale text, which shows that a failed parse clears the name. The
        // value after a failure is left unchecked.
        std::string name = "old", value = "old";
        EXPECT_EQ(ParseCallOrAssign(c.S, name, value), c.Ok) << c.S;
        if (c.Ok) {
            EXPECT_EQ(name, c.Name) << c.S;
            EXPECT_EQ(value, c.Value) << c.S;
        } else {
            EXPECT_EQ(name, "") << c.S;
        }
    }
}

TEST(JsExprTest, ParenthesesAndHeaders)
{
    // The result runs to the ")" that balances the first "(", and inner brackets are dropped from
    // it, so g(b) becomes gb. Without a balancing ")" the result is empty.
    EXPECT_EQ(ExtractParenthesized("f(a, g(b), c)"), "a, gb, c");
    EXPECT_EQ(ExtractParenthesized("f(abc"), "");
    EXPECT_EQ(ExtractParenthesized("f(a(b"), "");
    EXPECT_EQ(ExtractParenthesized("f(a)b(c"), "a");
    EXPECT_EQ(ExtractParenthesized("no brackets"), "");

    struct TCase {
        std::string S;
        bool Ok;
        std::string Name;
        TParas Paras;
    } cases[] = {
        {"go(url, name) { window.open(url) }", true, "go", {"url", "name"}},
        {"go() { }", false, "", {}},
        {"go (a) { }", false, "", {}},
        {"x=go(a,,b,)", true, "go", {"a", "", "b"}},
        {"go( )", true, "go", {}},
        {"\r\nshow\t(id)", false, "", {}},
    };
    for (const TCase& c : cases) {
        TFunctionRecord f;
        // Stale contents show that a failure empties both name and parameters. Success needs "("
        // directly after the name and something between the brackets: go( ) gives an empty list,
        // but go() fails. An empty parameter between commas is kept, while a trailing comma adds
        // none.
        f.Name = "old";
        f.Paras = {"old"};
        EXPECT_EQ(ParseFunctionHeader(c.S, f), c.Ok) << c.S;
        EXPECT_EQ(f.Name, c.Name) << c.S;
        EXPECT_EQ(f.Paras, c.Paras) << c.S;
    }

    std::string many = "go(";
    // The loop writes kMaxArgs + 1 parameters and the b after it adds one more, so the header is
    // over the limit and is refused as a whole.
    for (size_t i = 0; i <= kMaxArgs; ++i) many += "a,";
    many += "b)";
    TFunctionRecord f;
    EXPECT_FALSE(ParseFunctionHeader(many, f));
}

TEST(JsExprTest, VarDeclarations)
{
    TVarRecord v;
    EXPECT_FALSE(ParseVarDecl("var i;", v));
    ASSERT_TRUE(ParseVarDecl("x; VAR  u = 'a.html' ;", v));
    EXPECT_EQ(v.Name, "u");
    EXPECT_EQ(v.Value, "'a.html'");

    struct TCase {
        std::string S;
        std::vector<std::pair<std::string, std::string>> Vars;
    } cases[] = {
        {"var a='x'; var i; var b='y';", {{"a", "'x'"}}},
        {"var a='x', b='y';\nvar c=\"z\"\r\nvar d=1", {{"a", "'x'"}, {"c", "\"z\""}, {"d", "1"}}},
        {"var i; var a='x';", {}},
        {"no declarations", {}},
    };
    for (const TCase& c : cases) {
        TVarList vars;
        // The walk ends at the first declaration without a value, so in the first case b is not
        // reached. Only the first variable of a comma list is taken, and a line break or the end
        // of the text closes a value as ";" does.
        ParseVarDecls(c.S, vars);
        ASSERT_EQ(vars.size(), c.Vars.size()) << c.S;
        for (size_t i = 0; i < vars.size(); ++i) {
            EXPECT_EQ(vars[i].Name, c.Vars[i].first) << c.S;
            EXPECT_EQ(vars[i].Value, c.Vars[i].second) << c.S;
            EXPECT_FALSE(vars[i].Changed);
            EXPECT_TRUE(vars[i].NewValue.empty());
        }
    }
}

TEST(JsExprTest, FindVarValue)
{
    struct TCase {
        std::string Body, Name, Value;
    } cases[] = {
        {"x=1; var u='a.html'; window.open(u)", "u", "'a.html'"},
        {"var url='b.html'; window.open(u)", "u", "'b.html'"}, // a prefix of the name matches
        {"var x=1; var U = 'c.html' ;", "u", "'c.html'"},
        {"var u", "u", "u"},
        // Declarations without a ";" behind them: the search ends.
        {"var x=1 window.open(u)", "u", ""},
        {"var x=1; var y=2", "u", ""},
        {"", "u", ""},
    };
    // Unlike ParseVarDecls, this search steps over declarations of other names, in any letter
    // case, until it finds the wanted one. For "var u", which has no "=", the result is u itself
    // and not an empty string.
    for (const TCase& c : cases) EXPECT_EQ(FindVarValue(c.Body, c.Name), c.Value) << c.Body;
}

TEST(JsExprTest, UnquoteAndUrlChars)
{
    struct TCase {
        std::string In, Out;
    } unquote[] = {
        {"'a.html'", "a.html"}, {"'abc", ""}, {"'a'+b", "a"}, {"x+y+z", "y"},
        {"\"b.html\"", "b.html"}, {"a+b", ""}, {"plain", "plain"}, {"", ""},
    };
    // A quoted start gives the text up to the matching quote, or nothing if that is missing.
    // Unquoted text with two plus signs gives the piece between them, with one plus sign nothing,
    // and with none it comes back unchanged.
    for (const TCase& c : unquote) EXPECT_EQ(UnquoteValue(c.In), c.Out) << c.In;
    EXPECT_EQ(ReplaceUrlChars("a?b&c"), "a/b/c");
    // Replacement is one for one, so the seven special characters become seven slashes and the
    // length stays the same.
    EXPECT_EQ(ReplaceUrlChars("h:*?<>|&t"), "h///////t");
}

TEST(JsExprTest, JoinPartsWithArguments)
{
    TParaRecordArray parts(2);
    parts[0].Text = "show.asp?id=";
    parts[0].Kind = pkText;
    parts[1].Text = "n";
    parts[1].Kind = pkParam;
    parts[1].Index = 0;
    // JoinParts strips the argument's quotes to form a plain address, while JoinPartsAsExpression
    // quotes the literal and inserts the argument as it stands, so that the result is again a
    // script expression.
    EXPECT_EQ(JoinParts(parts, {"'12'"}), "show.asp?id=12");
    EXPECT_EQ(JoinPartsAsExpression(parts, {"n"}), "'show.asp?id='+n");
    // An index left from another function's binding names no argument here.
    parts[1].Index = 3;
    EXPECT_EQ(JoinParts(parts, {"'12'"}), "show.asp?id=");
    EXPECT_EQ(JoinPartsAsExpression(parts, {"n"}), "'show.asp?id='");
    parts[1].Index = -1;
    EXPECT_EQ(JoinParts(parts, {}), "show.asp?id=");
}

TEST(JsExprTest, LinkExpressionOrPlainLink)
{
    struct TCase {
        std::string V;
        bool Expr;
    } cases[] = {
        {"search.asp?q=a+b", false}, {"C++.htm", false}, {"a+b", false},
        {"base+'a.jpg'", true},      {"{$n}", true},     {"'a'+b", true},
        {"\"x\"+n", true},           {"a.html", false},  {"it's.html", false},
    };
    // Neither a plus sign nor a quote is enough alone, since both occur in plain file names. The
    // two must meet, as in 'a'+b, or a {$ placeholder must be present.
    for (const TCase& c : cases) EXPECT_EQ(IsLinkExpression(c.V), c.Expr) << c.V;
}

} // namespace
