/*
 * Follows the links that page scripts build through functions and variables, adds those on the
 * start host to a list and rewrites them in the page text to local ones. ParseVars and
 * ParsePageScripts fill the Vars and Functions tables, and ResolveAll then works through
 * Functions, looking up names in Vars and in the cached function headers. The methods share the
 * text behind Stream and a budget of work and growth. Clear sizes that budget from the current
 * text and empties the tables, so it belongs after the text is set and before any parsing.
 */
#include "parse/JavaUnit.h"

#include <algorithm>
#include <vector>

#include "parse/JsText.h"
#include "text/StrLib.h"
#include "task/Task.h"
#include "task/UrlLib.h"

std::unique_ptr<TJsClass> JsClass;

namespace {

constexpr size_t npos = std::string_view::npos;
// Text() hands this out by reference when there is no stream, so it has to outlive every call.
const std::string kNoText;
// The trailing blank keeps "function(" from matching, and adding the size to a match gives the
// place right behind that blank.
constexpr std::string_view kFunction = "function ";

// A cheap check that a text is still the one a cache was built from: its
// address, size and bytes sampled across it.
uint64_t Fingerprint(std::string_view S)
{
    // With the size in the seed, two texts that yield the same sampled bytes but differ in length
    // get different prints.
    uint64_t h = 1469598103934665603ull ^ S.size();
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    // In a text of 6400 bytes the samples start at 0, 100, 200 and so on and take 8 bytes each, so
    // a print costs at most 512 steps here however long the text is. Below 64 bytes several
    // samples start at the same byte, which does no harm.
    constexpr size_t kSamples = 64;
    for (size_t i = 0; i < kSamples && !S.empty(); ++i) {
        const size_t at = S.size() * i / kSamples;
        for (size_t j = at; j < std::min(S.size(), at + 8); ++j) mix(static_cast<unsigned char>(S[j]));
    }
    // The last sample starts at 63/64 of the text and may stop short of its end (at byte 6307 of
    // 6400), so the final 16 bytes are mixed in separately.
    for (size_t j = S.size() > 16 ? S.size() - 16 : 0; j < S.size(); ++j) mix(static_cast<unsigned char>(S[j]));
    return h;
}

// The first "<script" at or after From whose tag name ends there (a blank or ">").
size_t FindScriptOpen(std::string_view T, size_t From)
{
    while (true) {
        const size_t k = FindNoCase(T, "<script", From);
        if (k == npos) return npos;
        const size_t After = k + 7;
        // "<scripts>" is passed over, and so is a "<script" cut off by the end of the text, since
        // no byte behind it proves that the name is complete.
        if (After < T.size() && (IsBlankByte(T[After]) || T[After] == '>')) return k;
        From = k + 1;
    }
}

// Value as a variable value without its quotes: a leading quote goes, and the
// text is cut before the last quote of the same kind when there is one.
std::string StripVarQuotes(std::string V)
{
    if (!V.empty() && (V[0] == '\'' || V[0] == '"')) {
        const char q = V[0];
        V.erase(0, 1);
        // The value 'a.html'; becomes a.html, the semicolon going with the closing quote. Without
        // a second quote the rest is kept whole.
        const size_t last = V.rfind(q);
        if (last != std::string::npos) V.resize(last);
    }
    return V;
}

// The "+" suffix that makes a script add ".html" to a server page's link,
// quoted like the expression's own literals so it fits inside an attribute.
std::string DynamicSuffix(const std::string& Expr)
{
    // The first quote in the expression decides: 'a.php?id='+n gets +'.html', while an expression
    // with no quote at all gets the double-quoted form.
    const size_t q = Expr.find_first_of("'\"");
    return q != std::string::npos && Expr[q] == '\'' ? "+'.html'" : "+\".html\"";
}

// pkParam counts as a name too, so parts bound to one header can be tested against another and
// bound anew.
bool IsNamePart(const TParaRecord& P)
{
    return P.Kind == pkName || P.Kind == pkParam;
}

// Gives the position of the first parameter with this name, or -1. Positions found here become
// part indexes, so the order of Paras must not change afterwards.
int FindParam(const TParas& Paras, const std::string& Name)
{
    for (size_t j = 0; j < Paras.size(); ++j) {
        if (SameTextAscii(Paras[j], Name)) return static_cast<int>(j);
    }
    return -1;
}

// Binds the name parts to the header's parameters in order, up to the first
// part that matches none; true when every name part matched.
bool BindToHeader(TParaRecordArray& Parts, const TParas& Paras)
{
    for (TParaRecord& P : Parts) {
        if (!IsNamePart(P)) continue;
        const int j = FindParam(Paras, P.Text);
        // The parts before this one stay bound to the header. Covers makes the same test without
        // writing, for callers that are still choosing among headers.
        if (j < 0) return false;
        P.Kind = pkParam;
        P.Index = j;
    }
    return true;
}

// A list without any name part is covered by every header, even one without parameters.
bool Covers(const TParaRecordArray& Parts, const TParas& Paras)
{
    for (const TParaRecord& P : Parts) {
        if (IsNamePart(P) && FindParam(Paras, P.Text) < 0) return false;
    }
    return true;
}

} // namespace

// The function headers of one text. Data, Size and Print identify that text, and Data is only
// compared, never read through. ByParam holds positions in Headers, so entries may be appended but
// not moved or removed.
struct TJsClass::THeaderCache {
    const char* Data = nullptr;
    size_t Size = 0;
    uint64_t Print = 0;
    // Headers that could not be parsed are kept as well, with Ok false, because
    // FindDefiningFunction falls back on the last entry whatever its state.
    std::vector<THeader> Headers;
    // Lower-cased parameter name -> the headers (ascending) that have it.
    std::unordered_map<std::string, std::vector<uint32_t>> ByParam;
};

// The reference is to the live text. After SetText it shows the new content, and offsets or views
// taken before are no longer valid.
const std::string& TJsClass::Text() const
{
    return Stream ? *Stream : kNoText;
}

void TJsClass::SetText(std::string NewText)
{
    if (Stream) *Stream = std::move(NewText);
    // Fingerprint reads only samples, so a rewritten text at the same address and of the same size
    // could pass for the old one if the cache were kept.
    FHeaders.reset();
}

// Takes Bytes from the work budget and tells whether it held. With 10 left, Charge(10) leaves 0
// and still succeeds; a further Charge(1) makes it -1, sets FLimitReached and fails. From then on
// each call fails without subtracting, so the budget cannot wrap around.
bool TJsClass::Charge(size_t Bytes)
{
    if (FWorkLeft < 0) return false;
    FWorkLeft -= static_cast<int64_t>(Bytes);
    if (FWorkLeft < 0) {
        FLimitReached = true;
        return false;
    }
    return true;
}

// NewSize is the size of the whole text after a change, not the number of bytes added. A size
// equal to the limit is still allowed.
bool TJsClass::GrowthAllowed(size_t NewSize)
{
    if (NewSize <= FMaxText) return true;
    FLimitReached = true;
    return false;
}

void TJsClass::Clear()
{
    Functions.clear();
    Vars.clear();
    // With Vars empty and FVarIndexed at 0 FindVar sees no reason to rebuild, so old entries would
    // survive if the map were not emptied here.
    FVarIndex.clear();
    FVarIndexed = 0;
    FWritten.clear();
    FHeaders.reset();
    FLimitReached = false;
    // Both limits follow the text as it is now: 1000 bytes allow a growth to 4000 plus
    // kGrowthAllowance. A text set later is still held to these figures until the next Clear.
    const size_t Size = Text().size();
    FWorkLeft = kWorkPerByte * static_cast<int64_t>(Size) + kWorkFloor;
    FMaxText = 4 * Size + kGrowthAllowance;
}

// Drops a record whose expression is already listed, even under another function name. Records
// without an expression (call names and pass-through wrappers) may repeat, and ResolveAll sorts
// those out. A full table sets FLimitReached and ignores the record.
void TJsClass::AddFunction(const TFunctionRecord& R, bool Replaced)
{
    if (!R.Expr.empty()) {
        for (const TFunctionRecord& F : Functions) {
            if (F.Expr == R.Expr) return;
        }
    }
    if (Functions.size() >= kMaxFunctions) {
        FLimitReached = true;
        return;
    }
    Functions.push_back(R);
    Functions.back().Replaced = Replaced;
}

// Looks the name up in an index that is rebuilt whenever the number of variables has changed. A
// hit is checked against the table before it is used, since an entry may have been altered without
// changing the count.
int TJsClass::FindVar(std::string_view Name) const
{
    if (FVarIndexed != Vars.size()) {
        FVarIndex.clear();
        // emplace leaves an existing key alone, so the first of several declarations of a name
        // wins, just as in the slow scan below.
        for (size_t i = 0; i < Vars.size(); ++i) FVarIndex.emplace(LowerAscii(Vars[i].Name), static_cast<int>(i));
        FVarIndexed = Vars.size();
    }
    const auto it = FVarIndex.find(LowerAscii(Name));
    if (it != FVarIndex.end() && static_cast<size_t>(it->second) < Vars.size() &&
        SameTextAscii(Vars[static_cast<size_t>(it->second)].Name, Name)) {
        return it->second;
    }
    if (it == FVarIndex.end()) return -1;
    // The table was changed in place: look it up the slow way.
    for (size_t i = 0; i < Vars.size(); ++i) {
        if (SameTextAscii(Vars[i].Name, Name)) return static_cast<int>(i);
    }
    return -1;
}

// Appends to Vars the declarations that stand outside function bodies. For "var a=1; function
// f(){var b=2;} var c=3;" the stretches handed on are "var a=1;" and "var c=3;", and b is skipped
// with its body.
void TJsClass::ParseVars(const std::string& Src)
{
    const std::string_view S = Src;
    if (FindNoCase(S, "var ", 0) == npos) return;
    auto Collect = [this](std::string_view Stretch) {
        Stretch = TrimView(Stretch);
        if (Stretch.empty()) return;
        ParseVarDecls(Stretch, Vars);
        if (Vars.size() >= kMaxVars) FLimitReached = true;
    };
    TNextByte Open(S, '{'), Close(S, '}');
    size_t Pos = 0;
    while (true) {
        const size_t F = FindNoCase(S, kFunction, Pos);
        if (F == npos) break;
        Collect(S.substr(Pos, F - Pos));
        Pos = F + kFunction.size();
        const size_t Brace = Open.Next(Pos);
        if (Brace != npos) Pos = Brace + 1;
        // Skip the body with its nested blocks.
        size_t Depth = 1;
        while (Depth > 0) {
            const size_t o = Open.Next(Pos), c = Close.Next(Pos);
            // Ends the walk over a body that is never closed. Without this test npos + 1 would set
            // Pos back to 0 and the outer search would start over without end.
            if (o == npos && c == npos) break;
            if (o != npos && (c == npos || o < c)) {
                ++Depth;
                Pos = o + 1;
            } else {
                --Depth;
                Pos = c + 1;
            }
        }
    }
    Collect(S.substr(std::min(Pos, S.size())));
}

// Splits Expr into Parts and ties each name to a page variable (Index into Vars) or a parameter
// (Index into Paras). The result is empty as soon as one name has neither, but Parts keeps the
// bindings that were found.
std::string TJsClass::BindExpression(std::string& Expr, TParaRecordArray& Parts, const TParas& Paras)
{
    std::string R = ParsePlusExpression(Expr, BaseUrl, Parts);
    bool Unbound = false;
    for (TParaRecord& P : Parts) {
        if (P.Kind == pkText) continue;
        const int v = FindVar(P.Text);
        if (v >= 0) {
            P.Kind = pkVar;
            P.Index = v;
        }
        // Tested after the variables so that a parameter overrides a page variable of the same
        // name, as it does inside the function.
        const int j = FindParam(Paras, P.Text);
        if (j >= 0) {
            P.Kind = pkParam;
            P.Index = j;
        }
        if (P.Kind == pkName) Unbound = true;
    }
    return Unbound ? std::string() : R;
}

// Finds functions that pass their own first parameter on to CallName and registers them, then
// writes the block to NewData with the registered expressions replaced. FuncName ends up empty
// when CallName is not used, as CallName when it is used without such a function, and otherwise as
// the name of a function that wraps it; each further wrapper in the block sets it anew.
void TJsClass::ParseScriptFunctions(const std::string& Data, std::string& NewData, const std::string& CallName,
                                    std::string& FuncName)
{
    FuncName.clear();
    const std::string_view D = Data;
    if (FindCallSite(D, CallName, 0, false, true) == npos) {
        if (&NewData != &Data) NewData = Data;
        return;
    }
    FuncName = CallName;
    if (FindNoCase(D, kFunction, 0) == npos) {
        if (&NewData != &Data) NewData = Data;
        return;
    }
    TNextByte Paren(D, '('), Open(D, '{'), Close(D, '}');
    size_t Pos = 0;
    while (!Spent()) {
        const size_t F = FindNoCase(D, kFunction, Pos);
        if (F == npos) break;
        Pos = F + kFunction.size();
        TFunctionRecord R;
        const size_t P = Paren.Next(Pos);
        size_t Walked = 0;
        const bool Header = ParseHeaderIn(D.substr(Pos), P == npos ? npos : P - Pos, kMaxCallSpan, R, &Walked);
        // Pays for the way to the "(" as well as for the bytes the parser walked, so a script full
        // of "function " words with a distant "(" still uses up the budget.
        Charge(Walked + (P == npos ? 0 : P - Pos));
        if (Header) {
            const size_t Brace = Open.Next(Pos);
            if (Brace != npos) Pos = Brace;
            const size_t End = Close.Next(Pos);
            std::string_view Body;
            if (Brace != npos && End != npos && Brace + 1 < End) Body = D.substr(Brace + 1, End - Brace - 1);
            Charge(Body.size());
            const size_t K = FindCallSite(Body, CallName, 0, true, true);
            std::string Name, Value;
            // The tests must stay in this order: substr needs a K other than npos, and the cases
            // below read R.Paras[0]. A function without parameters has nothing to pass on.
            if (K != npos && ParseCallOrAssign(TrimView(Body.substr(K)), Name, Value) && !R.Paras.empty()) {
                FuncName = R.Name;
                // With CallName open, function go(u){open(u)} is a plain wrapper and gets no Expr,
                // while open('/p/'+u) stores '/p/'+u as its Expr. Any other value is looked up as
                // a variable of the body, as in var s='/p/'+u; open(s).
                if (Value == R.Paras[0]) {
                    AddFunction(R, false);
                } else if (Value.find(R.Paras[0]) != std::string::npos) {
                    R.Expr = Value;
                    // An expression this engine wrote itself is not an online link.
                    if (!BindExpression(R.Expr, R.Parts, R.Paras).empty() && !FWritten.count(R.Expr))
                        AddFunction(R, false);
                } else {
                    std::string V = FindVarValue(Body, Value);
                    if (!V.empty()) {
                        // The expression is not bound yet. The loop over Functions below does that
                        // for each record that is not marked Replaced.
                        R.Expr = std::move(V);
                        if (!FWritten.count(R.Expr)) AddFunction(R, false);
                    } else {
                        FuncName.clear();
                    }
                }
            }
        }
        // Without a "}" Pos still stands behind this "function ", so the search moves on anyway.
        const size_t End = Close.Next(Pos);
        if (End != npos) Pos = End + 1;
    }

    std::string Out = Data;
    const size_t MaxOut = 4 * Data.size() + kGrowthAllowance;
    // Runs over the whole table, so records left from earlier blocks get their turn too, while
    // Replaced keeps any of them from being handled twice.
    for (size_t i = 0; i < Functions.size() && !Spent(); ++i) {
        TFunctionRecord& F = Functions[i];
        if (F.Expr.empty() || F.Replaced) continue;
        F.NewExpr = BindExpression(F.Expr, F.Parts, F.Paras);
        if (!F.NewExpr.empty()) {
            Charge(Out.size());
            std::string Next = ReplaceAll(Out, F.Expr, F.NewExpr);
            if (Next.size() <= MaxOut) {
                Out = std::move(Next);
                // Remembered so that a later pass over the rewritten text does not register the
                // new expression as an online link.
                FWritten.insert(F.NewExpr);
            } else {
                FLimitReached = true;
            }
        }
        // Set even when a name was unbound or the result too large, so the record is not tried
        // again.
        F.Replaced = true;
    }
    // Assigned last because NewData may be the same string as Data, which D views up to this
    // point.
    NewData = std::move(Out);
}

void TJsClass::ParsePageScripts(const std::string& CallName, std::string& FuncName)
{
    FuncName.clear();
    const std::string& T = Text();
    if (FindCallSite(T, CallName, 0, false, true) == npos) return;
    FuncName = CallName;
    TFunctionRecord Call;
    Call.Name = CallName;
    // The call name itself goes in without an expression, so ResolveAll also rewrites the places
    // where the page calls it directly.
    AddFunction(Call, false);
    size_t Pos = 0;
    while (!Spent()) {
        const size_t S = FindScriptOpen(T, Pos);
        if (S == npos) break;
        const size_t From = S + 8; // behind "<script" and the byte that ends the name
        const size_t E = FindNoCase(T, "</script>", S);
        if (E != npos && From < E) {
            const std::string Block = T.substr(From, E - From);
            Charge(Block.size());
            std::string NewBlock, Fn;
            ParseScriptFunctions(Block, NewBlock, CallName, Fn);
            // A name equal to CallName means the block uses it without wrapping it, so the search
            // goes on with the next block.
            if (!Fn.empty() && Fn != CallName) {
                FuncName = Fn;
                if (NewBlock != Block && GrowthAllowed(T.size() - Block.size() + NewBlock.size())) {
                    std::string Out;
                    Out.reserve(T.size() - Block.size() + NewBlock.size());
                    Out.append(T, 0, From);
                    Out += NewBlock;
                    Out.append(T, E, std::string::npos);
                    SetText(std::move(Out));
                }
                return; // only the first block that wraps CallName is handled
            }
        }
        // An unclosed script ends the walk. Adding 9, the length of "</script>", to npos would
        // wrap around to the start of the text.
        if (E == npos) break;
        Pos = E + 9;
    }
}

// Tries to work out F.Expr, and callers need both results. True means a function defines the
// names: F now carries its name and parameters, and NewExpr the rebuilt expression. False with a
// filled NewExpr means variables alone gave the complete link; false with an empty one means
// nothing was found.
bool TJsClass::EvalLinkExpression(TFunctionRecord& F)
{
    F.Name.clear();
    F.NewExpr.clear();
    const bool Plus = F.Expr.find('+') != std::string::npos;
    const bool Template = F.Expr.find("{$") != std::string::npos;
    if (!Plus && !Template) return false;
    if (Plus)
        ParsePlusExpression(F.Expr, BaseUrl, F.Parts);
    else
        ParseTemplateExpression(F.Expr, BaseUrl, F.Parts);
    if (F.Parts.empty()) return false;
    // Joined before EvalWithVars runs, because that replaces the text of variable parts with their
    // values and the extension test below needs the parts as written.
    std::string J;
    for (const TParaRecord& P : F.Parts) J += P.Text;
    std::string L = EvalWithVars(F);
    if (!L.empty()) {
        F.NewExpr = std::move(L);
        return false;
    }
    if (FindDefiningFunction(Text(), F)) {
        if (!F.NewExpr.empty()) {
            // A plus expression needs the suffix as one more quoted operand, while a template has
            // no operators and takes the plain text.
            if (Plus) {
                if (ExtInList(J, DynamicExts)) F.NewExpr += DynamicSuffix(F.Expr);
            } else if (ExtInList(F.Expr, DynamicExts)) {
                F.NewExpr += ".html";
            }
        }
        return true;
    }
    F.NewExpr.clear();
    return false;
}

// Returns the link when every name is a known variable, otherwise an empty string. With a variable
// base whose value is '/x/', the parts base and a.html give /x/a.html. F.NewExpr is set in either
// case.
std::string TJsClass::EvalWithVars(TFunctionRecord& F)
{
    for (TParaRecord& P : F.Parts) {
        if (P.Kind == pkText) continue;
        const int v = FindVar(P.Text);
        if (v >= 0) {
            P.Kind = pkVar;
            P.Index = v;
        } else {
            // Undoes a parameter binding from an earlier round, so the name can be matched to
            // another function's header.
            P.Kind = pkName;
        }
    }
    // Has to come before the loop below, which turns the variable parts into plain text and so
    // loses their names.
    F.NewExpr = RebuildExpression(F.Expr, BaseUrl, F.Parts);
    bool AllText = true;
    std::string L;
    for (TParaRecord& P : F.Parts) {
        if (P.Kind == pkVar && P.Index >= 0 && static_cast<size_t>(P.Index) < Vars.size()) {
            P.Text = StripVarQuotes(TrimBlanks(Vars[static_cast<size_t>(P.Index)].Value));
            P.Kind = pkText;
        }
        if (P.Kind != pkText) AllText = false;
        L += P.Text;
    }
    return AllText ? L : std::string();
}

// Reads all function headers of Src once and serves later calls from the cache. The reference
// holds until the cache is dropped by SetText or Clear, or replaced by a call for another text.
const TJsClass::THeaderCache& TJsClass::HeadersOf(const std::string& Src)
{
    const std::string_view S = Src;
    // The print is worked out only when address and size agree, as it is the costly part of the
    // test.
    if (FHeaders && FHeaders->Data == S.data() && FHeaders->Size == S.size() && FHeaders->Print == Fingerprint(S))
        return *FHeaders;
    auto C = std::make_shared<THeaderCache>();
    C->Data = S.data();
    C->Size = S.size();
    C->Print = Fingerprint(S);
    // The parameter lists kept stay within a small multiple of the text.
    const size_t MaxKept = 2 * S.size() + kGrowthAllowance;
    size_t Kept = 0;
    TNextByte Paren(S, '('), Close(S, '}');
    size_t Pos = 0, LastParen = npos;
    while (!Spent()) {
        const size_t F = FindNoCase(S, kFunction, Pos);
        if (F == npos) break;
        const size_t W = F + kFunction.size();
        const size_t P = Paren.Next(W);
        THeader H;
        // The copy shares the parameter list through its pointer, so nothing is added to Kept or
        // charged a second time.
        if (P != npos && P == LastParen && !C->Headers.empty()) {
            // Headers that share their "(" read the same name and parameters.
            H = C->Headers.back();
        } else {
            TFunctionRecord R;
            size_t Walked = 0;
            H.Ok = ParseHeaderIn(S.substr(W), P == npos ? npos : P - W, kMaxCallSpan, R, &Walked);
            Charge(Walked + (P == npos ? 0 : P - W));
            for (const std::string& Para : R.Paras) Kept += Para.size() + 1;
            H.Name = std::move(R.Name);
            H.Paras = std::make_shared<const TParas>(std::move(R.Paras));
            LastParen = P;
        }
        if (Kept > MaxKept) {
            FLimitReached = true;
            break;
        }
        const uint32_t Index = static_cast<uint32_t>(C->Headers.size());
        if (H.Ok) {
            for (const std::string& Para : *H.Paras) {
                std::vector<uint32_t>& List = C->ByParam[LowerAscii(Para)];
                // A header such as f(a, A) names the same key twice. Index only grows, so
                // comparing it with the last entry is enough to list the header once and keep the
                // list ascending.
                if (List.empty() || List.back() != Index) List.push_back(Index);
            }
        }
        C->Headers.push_back(std::move(H));
        const size_t End = Close.Next(W);
        Pos = End == npos ? W : End + 1;
    }
    // A list cut short by a limit is kept as well, so later calls for the same text do not read it
    // again.
    FHeaders = std::move(C);
    return *FHeaders;
}

// Finds the first function whose parameters include all names in F.Parts, and on success gives F
// its name and parameters and binds the parts to them.
bool TJsClass::FindDefiningFunction(const std::string& S, TFunctionRecord& F)
{
    const THeaderCache& H = HeadersOf(S);
    auto Take = [&F](const THeader& Header) {
        F.Name = Header.Ok ? Header.Name : std::string();
        F.Paras = Header.Ok && Header.Paras ? *Header.Paras : TParas();
    };
    const TParaRecord* First = nullptr;
    for (const TParaRecord& P : F.Parts) {
        if (IsNamePart(P)) {
            First = &P;
            break;
        }
    }
    if (!First) {
        // No name to cover: the first header read is taken.
        for (const THeader& Header : H.Headers) {
            if (Header.Ok) {
                Take(Header);
                return true;
            }
        }
    } else {
        // A header that covers all names must have the first one, so only that name's list is
        // searched. For the names id and x with f(id) and g(x, id), both are listed under id; f
        // lacks x, so g is taken and id gets index 1, x index 0.
        const auto it = H.ByParam.find(LowerAscii(First->Text));
        if (it != H.ByParam.end()) {
            Charge(it->second.size());
            for (const uint32_t Index : it->second) {
                const THeader& Header = H.Headers[Index];
                if (Covers(F.Parts, *Header.Paras)) {
                    Take(Header);
                    BindToHeader(F.Parts, F.Paras);
                    return true;
                }
            }
        }
    }
    // Nothing covers the parts: F is left as the last header tried leaves it.
    if (!H.Headers.empty()) {
        Take(H.Headers.back());
        BindToHeader(F.Parts, F.Paras);
    } else {
        F.Name.clear();
        F.Paras.clear();
    }
    return false;
}

// Adds V to Links when it lies on the start host and the task does not know it yet; true means the
// host matched. When Local is given it receives the text to write into the page, and it stays
// untouched when the result is false. Passing null only collects.
bool TJsClass::CollectLink(TLinkList& Links, const std::string& V, std::string* Local)
{
    std::string A;
    NormalizeLink(V, BaseUrl, A);
    if (A.empty() || !SameHost(A, StartUrl)) return false;
    const size_t Hash = A.find('#');
    // The fragment is split off so that page.html#a and page.html#b count as one address. Without
    // a "#" substr takes the whole text.
    const std::string Key = A.substr(0, Hash);
    const std::string Fragment = Hash == std::string::npos ? std::string() : A.substr(Hash);
    int32_t I = -1;
    std::string Target = Key;
    if (CurTask) {
        I = CurTask->FindUrl(Key);
        if (I >= 0) Target = CurTask->GetFinalUrl(I);
    }
    if (Local) {
        if (I < 0 && Admits && !Admits(Key)) {
            *Local = A; // it will never be a local file
        } else {
            MakeLocalLink(Target, BaseUrl, *Local);
            // An empty Local tells the caller that there is nothing to write, so a fragment must
            // not be added to it.
            if (!Local->empty()) *Local += Fragment;
        }
    }
    if (I < 0) Links.Add(Key);
    return true;
}

void TJsClass::ResolveAll(TLinkList& Links)
{
    const size_t N = Functions.size();
    // Call names and pass-through wrappers registered more than once (one
    // registration per call name) are rewritten once: a second pass would read
    // the local links of the first as online links.
    std::unordered_set<std::string> Rewritten;
    for (size_t i = 0; i < N && !Spent(); ++i) {
        if (Functions[i].Name.empty()) continue;
        if (!Functions[i].Expr.empty()) {
            std::vector<std::string> Seen{Functions[i].Name};
            for (size_t Step = 0;; ++Step) {
                // False has two meanings here. Either the name has no call site and F is
                // unchanged, or a call's argument is built by an enclosing function and F now
                // describes that one: for b(y){a('/p/'+y)} the next step looks for calls of b.
                if (ResolveCallSites(Links, Functions[i])) break;
                const std::string& Name = Functions[i].Name;
                // An unchanged name is already in Seen, which ends the first case, and functions
                // that call each other in a circle end here too.
                if (Name.empty() || std::find(Seen.begin(), Seen.end(), Name) != Seen.end()) break;
                if (Step + 1 >= kMaxChainSteps || Spent()) {
                    FLimitReached = true;
                    break;
                }
                Seen.push_back(Name);
            }
        } else if (Rewritten.insert(LowerAscii(Functions[i].Name)).second) {
            RewriteCallSites(Links, Functions[i]);
        }
    }
    // Comes last because RewriteCallSites only marks variables as changed and leaves their
    // declarations in the text alone.
    ApplyVarRewrites();
}

// Makes the links local in calls whose argument is a literal or a variable. The new text is built
// in one walk and stored at the end, so offsets into T stay good throughout. False means the name
// has no call site.
bool TJsClass::RewriteCallSites(TLinkList& Links, TFunctionRecord& F)
{
    const std::string N = F.Name;
    const std::string& T = Text();
    size_t K = FindCallSite(T, N, 0, false, true);
    if (K == npos) return false;
    // T does not change during the walk, so one search tells for every site whether a ")" follows
    // behind its end.
    const size_t LastParen = T.rfind(')');
    std::string Out;
    Out.reserve(T.size());
    size_t Pos = 0;
    while (K != npos) {
        Out.append(T, Pos, K - Pos);
        Pos = K;
        const size_t S = K + N.size();
        const size_t G = T.find('>', S);
        // A call with no ">" behind it (common in script files) runs to the end.
        const size_t StretchEnd = G == npos ? T.size() : G;
        const size_t SiteEnd = G == npos ? T.size() : G + 1;
        // Out holds everything before K and Pos equals K at this moment, so the append after the
        // loop still completes the text.
        if (!Charge(SiteEnd - K)) break;
        std::string Name, Value, V, Local;
        bool VarMode = false;
        int VI = -1;
        const bool ParenBeyond = LastParen != std::string::npos && LastParen >= SiteEnd;
        if (ParseCallOrAssignIn(std::string_view(T).substr(K, SiteEnd - K), ParenBeyond, Name, Value)) {
            if (IsBuiltValue(Value)) {
                // evaluated by the expression passes
            } else if (Value[0] == '\'' || Value[0] == '"') {
                const size_t Last = Value.rfind(Value[0]);
                // For 'a.html' Last is 7 and the 6 bytes between the quotes are taken. Last is 0
                // when the opening quote is the only one, and V then stays empty.
                if (Last > 0) V = Value.substr(1, Last - 1);
            } else {
                VI = FindVar(TrimView(Value));
                if (VI >= 0) {
                    const std::string& VarValue = Vars[static_cast<size_t>(VI)].Value;
                    if (!IsBuiltValue(VarValue)) {
                        V = UnquoteValue(VarValue);
                        VarMode = true;
                    }
                }
            }
        }
        bool Rewrite = false;
        if (!V.empty() && CollectLink(Links, V, &Local) && !Local.empty()) {
            if (VarMode) {
                // The link stands in the declaration, which may lie in a part already copied to
                // Out, so the new value is only noted for ApplyVarRewrites.
                TVarRecord& Var = Vars[static_cast<size_t>(VI)];
                Var.NewValue = ReplaceAll(Var.Value, V, Local);
                Var.Changed = true;
            } else {
                Rewrite = true;
            }
        }
        const std::string_view Stretch = std::string_view(T).substr(S, StretchEnd - S);
        // The name is copied apart from the stretch, so replacing V cannot alter it.
        Out.append(T, K, N.size());
        if (Rewrite) {
            const std::string R = ReplaceAll(std::string(Stretch), V, Local);
            // Counts what is written, the new stretch and all that is still to come. If that is
            // too much the stretch stays as it was, though its link has been collected.
            if (GrowthAllowed(Out.size() + R.size() + (T.size() - StretchEnd))) {
                Out += R;
            } else {
                Out += Stretch;
            }
        } else {
            Out += Stretch;
        }
        if (G != npos) Out += '>';
        // The next search starts behind this site, so K never falls below Pos and K - Pos cannot
        // wrap.
        Pos = SiteEnd;
        K = FindCallSite(T, N, Pos, false, true);
    }
    Out.append(T, Pos, std::string::npos);
    SetText(std::move(Out));
    return true;
}

// Collects the links that calls of F.Name produce, without changing the text. True means all sites
// were handled or the budget ran out; false means there was no site, or F was turned into the
// function that encloses a call.
bool TJsClass::ResolveCallSites(TLinkList& Links, TFunctionRecord& F)
{
    const std::string N = F.Name;
    const std::string& T = Text();
    const std::string_view TV = T;
    size_t K = FindCallSite(TV, N, 0, false, false);
    if (K == npos) return false;
    while (K != npos && !Spent()) {
        size_t P = K + N.size();
        while (P < TV.size() && IsBlankByte(TV[P])) ++P;
        TFunctionRecord C;
        size_t Walked = 0;
        const bool Call = ParseHeaderIn(TV.substr(K), P - K, kMaxCallSpan, C, &Walked);
        Charge(Walked + (P - K));
        // The definition "function go(u)" reads like a call whose first argument is u, and
        // comparing the first entries leaves it out. At least as many arguments as parameters are
        // required so that each part bound to a parameter has one.
        if (Call && !C.Paras.empty() && !F.Paras.empty() && C.Paras[0] != F.Paras[0] &&
            C.Paras.size() >= F.Paras.size()) {
            std::string Link;
            if (C.Paras[0].find('+') == std::string::npos) {
                Link = JoinParts(F.Parts, C.Paras);
            } else {
                // The evaluation may search other functions; keep the record
                // as it is for the call sites that follow.
                TParas Paras = F.Paras;
                TParaRecordArray Parts = F.Parts;
                std::string Expr = F.Expr;
                F.Expr = JoinPartsAsExpression(F.Parts, C.Paras);
                // F is left changed on purpose here: ResolveAll goes on with the function it now
                // describes.
                if (EvalLinkExpression(F)) return false;
                Link = F.NewExpr;
                // The evaluation has cleared the name and rebound the parts, so all four fields go
                // back before the next site.
                F.Name = N;
                F.Paras = std::move(Paras);
                F.Parts = std::move(Parts);
                F.Expr = std::move(Expr);
            }
            if (!Link.empty()) CollectLink(Links, Link, nullptr);
        }
        K = FindCallSite(TV, N, K + N.size() + 2, false, false);
    }
    return true;
}

// Writes the values noted by RewriteCallSites into the variable declarations. Each variable is
// taken up once, as Applied is set even when its value turns out to be unchanged.
void TJsClass::ApplyVarRewrites()
{
    if (Vars.empty()) return;
    // One walk over the page for all changed declarations; each is written
    // exactly as stored: "var " + Name + "=" + Value.
    std::unordered_map<std::string, std::vector<size_t>> Pending;
    size_t MaxName = 0;
    for (size_t i = 0; i < Vars.size(); ++i) {
        TVarRecord& V = Vars[i];
        if (!V.Changed || V.Applied) continue;
        V.Applied = true;
        if (V.Value == V.NewValue) continue;
        // Variables with the same name share a key and are told apart by their old values when a
        // declaration is compared.
        Pending[LowerAscii(V.Name)].push_back(i);
        MaxName = std::max(MaxName, V.Name.size());
    }
    if (Pending.empty()) return;
    const std::string& T = Text();
    std::vector<char> ExactSeen(Vars.size(), 0);
    std::string Out;
    size_t Copied = 0, From = 0;
    bool Any = false;
    while (true) {
        const size_t K = FindNoCase(T, "var ", From);
        if (K == npos) break;
        // Set before the tests below, so each of their continue paths moves ahead.
        From = K + 1;
        const size_t NameAt = K + 4;
        // No "=" is sought beyond the longest pending name. With a longest name of 5 bytes six
        // places are looked at, which keeps the walk short on text without any "=".
        const size_t Limit = std::min(T.size(), NameAt + MaxName + 1);
        size_t Eq = NameAt;
        while (Eq < Limit && T[Eq] != '=') ++Eq;
        if (Eq >= Limit) continue;
        const auto it = Pending.find(LowerAscii(std::string_view(T).substr(NameAt, Eq - NameAt)));
        if (it == Pending.end()) continue;
        for (const size_t i : it->second) {
            const TVarRecord& V = Vars[i];
            const std::string Old = "var " + V.Name + "=" + V.Value;
            if (K + Old.size() > T.size()) continue;
            const std::string_view At = std::string_view(T).substr(K, Old.size());
            const bool Exact = At == Old;
            // As ReplaceAll does: the first occurrence must match exactly,
            // later ones in any letter case.
            if (!(Exact || (ExactSeen[i] && SameTextAscii(At, Old)))) continue;
            const std::string New = "var " + V.Name + "=" + V.NewValue;
            if (!GrowthAllowed(Out.size() + (K - Copied) + New.size() + (T.size() - K - Old.size()))) break;
            ExactSeen[i] = 1;
            if (!Any) Out.reserve(T.size() + 256);
            Any = true;
            Out.append(T, Copied, K - Copied);
            Out += New;
            Copied = K + Old.size();
            // Continues behind the old declaration, so a "var " inside its value is not taken for
            // another one.
            From = Copied;
            break;
        }
    }
    // Without a match the text is not stored again, which also keeps the header cache.
    if (!Any) return;
    Out.append(T, Copied, std::string::npos);
    SetText(std::move(Out));
}
