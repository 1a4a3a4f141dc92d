#pragma once
// The text layer beneath the script link engine: the records that describe a
// script expression, and plain routines that cut an expression into parts,
// rebuild it with its leading literal made local, and split calls,
// assignments, function headers and "var" declarations. None of them parses
// script syntax; they are text searches with fixed rules. Texts are bytes;
// positions in the records count from 1.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An expression is cut at the first of each of these, in this order.
inline constexpr char ExprStopChars[] = {';', ')', ',', '>'};
// A passed or declared value is cut at the first of each of these, in this order.
inline constexpr std::string_view ValueStops[] = {";", "\r\n", ">", ",", "\n"};
// Bytes that a local file name cannot hold; literal parts get ScriptUrlSep for them.
inline constexpr std::string_view ScriptUrlChars[] = {":", "*", "?", "<", ">", "|", "&"};
inline constexpr std::string_view ScriptUrlSep = "/";

// Limits that keep a hostile page from costing unbounded time or memory.
// A real script never comes near them.
// An expression longer than this (after its cut) is not evaluated.
inline constexpr size_t kMaxExprLength = 4096;
// An expression cut into more parts than this is not evaluated.
inline constexpr size_t kMaxExprParts = 64;
// A function header or call with more arguments than this is not taken.
inline constexpr size_t kMaxArgs = 64;
// Parentheses of a header or call must close within this many bytes.
inline constexpr size_t kMaxCallSpan = 16 * 1024;
// Top-level "var" declarations kept per page.
inline constexpr size_t kMaxVars = 4096;

enum TParaKind : uint8_t {
    pkText = 0,  // literal text
    pkName = 1,  // a name not yet bound
    pkParam = 2, // bound to a formal parameter of a function
    pkVar = 3,   // bound to a top-level variable of the page
};

// One part of an expression.
struct TParaRecord {
    std::string Text;      // a literal without its quotes, or a name
    TParaKind Kind = pkName;
    int32_t Index = -1;    // parameter index (pkParam) or variable index (pkVar, and pkText made from one)
    int32_t Position = 0;  // where Text begins in the expression it was cut from (from 1)
};
using TParaRecordArray = std::vector<TParaRecord>;

// Formal parameters of a header, or the arguments of a call.
using TParas = std::vector<std::string>;

// One top-level "var" declaration of the page.
struct TVarRecord {
    std::string Name;
    std::string Value;     // as written after "=", trimmed, quotes kept
    std::string NewValue;  // Value with its link made local; meaningful when Changed
    bool Changed = false;  // the declaration is to be rewritten
    bool Applied = false;  // the rewrite has been made in the page text
};
using TVarList = std::vector<TVarRecord>;

// One registered function, call name or link expression.
struct TFunctionRecord {
    std::string Name;      // user function, or "window.open" / "document.location"
    TParas Paras;          // formal parameters
    std::string Expr;      // link expression; empty for a pass-through or a call name
    std::string NewExpr;   // rewritten expression, or the evaluated link
    bool Replaced = false; // needs no further rewrite in the text
    TParaRecordArray Parts;
};
using TFunctionList = std::vector<TFunctionRecord>;

// S with every ScriptUrlChars entry replaced by "/".
std::string ReplaceUrlChars(const std::string& S);
// Expr with the parts' new texts put in at their positions, the leading literal
// turned into a relative local link against Base; empty when there are no parts
// or the leading literal leads off Base's host.
std::string RebuildExpression(const std::string& Expr, const std::string& Base, const TParaRecordArray& Parts);
// Splits Expr (cut in place at ExprStopChars) at "+"; the rebuilt text, with
// +".html" appended for a server page, or empty.
std::string ParsePlusExpression(std::string& Expr, const std::string& Base, TParaRecordArray& Parts);
// Splits Expr (cut in place) into literals and "{$name}" placeholders; the rebuilt text, or empty.
std::string ParseTemplateExpression(std::string& Expr, const std::string& Base, TParaRecordArray& Parts);
// Name and Value of "name(value)" or "name=value".
bool ParseCallOrAssign(std::string_view S, std::string& Name, std::string& Value);
// The text inside the first balanced parentheses of S, inner brackets removed.
std::string ExtractParenthesized(std::string_view S);
// Name and parameters of a header ("go(a, b) {...") or call site; sets F.Name and F.Paras.
bool ParseFunctionHeader(std::string_view S, TFunctionRecord& F);
bool ParseVarDecl(std::string_view S, TVarRecord& V);
// Appends the declarations of S to Vars, stopping at the first that has no value.
void ParseVarDecls(std::string_view S, TVarList& Vars);
// The value of a local declaration of Name inside a function body, or empty.
std::string FindVarValue(std::string_view Body, std::string_view Name);
// 'a.html' gives a.html; x+y+z gives y.
std::string UnquoteValue(std::string_view S);
// The link joined from literal parts and the call's arguments.
std::string JoinParts(const TParaRecordArray& Parts, const TParas& Args);
// The same as a "+" expression: 'literal'+arg+...
std::string JoinPartsAsExpression(const TParaRecordArray& Parts, const TParas& Args);

// Whether a script value is joined with "+" or holds a "{$" placeholder: the
// expression passes evaluate such values, the call-site passes leave them.
bool IsBuiltValue(std::string_view V);
// Whether an attribute value is a link expression for the engine rather than a
// plain link: it holds "{$", or it holds "+" together with a quote. A plain URL
// with a "+" (search.asp?q=a+b, C++.htm) is a link.
bool IsLinkExpression(std::string_view V);
