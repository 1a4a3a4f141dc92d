#include "parse/JsExpr.h"

#include <algorithm>

#include "parse/JsText.h"
#include "text/StrLib.h"
#include "task/UrlLib.h"

namespace {

// Expr cut before the earliest of ExprStopChars.
void CutExpr(std::string& Expr)
{
    // The length comes from sizeof, so ExprStopChars has to stay an array; through a pointer this
    // would count the pointer's bytes.
    const size_t Cut = Expr.find_first_of(std::string_view(ExprStopChars, sizeof ExprStopChars));
    if (Cut != std::string::npos) Expr.resize(Cut);
}

// Text without its first byte and cut before the last Quote; with Strict, no
// further Quote leaves nothing, otherwise the text stays as it is.
std::string StripQuote(std::string_view T, char Quote, bool Strict)
{
    // T must not be empty, since substr(1) would throw. The search runs from the end, so inner
    // quotes survive: 'a'b' gives a'b.
    std::string_view R = T.substr(1);
    const size_t q = R.rfind(Quote);
    if (q == std::string_view::npos) return Strict ? std::string() : std::string(R);
    return std::string(R.substr(0, q));
}

void AppendPart(TParaRecordArray& Parts, std::string Text, TParaKind Kind, size_t Position)
{
    TParaRecord P;
    P.Text = std::move(Text);
    P.Kind = Kind;
    // -1 means bound to no argument; the join functions pass over a pkParam part whose index is
    // negative.
    P.Index = -1;
    P.Position = static_cast<int32_t>(Position);
    Parts.push_back(std::move(P));
}

} // namespace

// Swaps single bytes only, so the length stays the same. The break keeps a replaced byte from
// being tested against the rest of the list.
std::string ReplaceUrlChars(const std::string& S)
{
    std::string R = S;
    for (char& c : R) {
        for (std::string_view e : ScriptUrlChars) {
            if (c == e[0]) {
                c = ScriptUrlSep[0];
                break;
            }
        }
    }
    return R;
}

// Copies Expr and swaps each part's text for its new one; quotes, "+" and braces between parts
// come through unchanged. An empty result means no rewrite: there are no parts, or the leading
// literal does not resolve to the host of Base.
std::string RebuildExpression(const std::string& Expr, const std::string& Base, const TParaRecordArray& Parts)
{
    if (Parts.empty()) return std::string();
    std::vector<std::string> NewTexts;
    NewTexts.reserve(Parts.size());
    for (const TParaRecord& P : Parts) NewTexts.push_back(P.Text);
    // Only a leading literal can fix the link's folder and host. It gets ".html" so that it
    // resolves like a file name, and those five characters come off again after the local link is
    // made.
    if (Parts[0].Kind == pkText) {
        std::string A, R;
        NormalizeLink(Parts[0].Text + ".html", Base, A);
        if (A.empty() || !SameHost(A, Base)) return std::string();
        MakeLocalLink(A, Base, R);
        NewTexts[0] = R.size() >= 5 ? R.substr(0, R.size() - 5) : std::string();
    }
    // Runs after the leading literal was resolved, because replacing characters earlier would
    // change the URL being resolved.
    for (size_t i = 0; i < Parts.size(); ++i) {
        if (Parts[i].Kind == pkText) NewTexts[i] = ReplaceUrlChars(NewTexts[i]);
    }
    std::string Out;
    Out.reserve(Expr.size() + 64);
    size_t From = 0; // 0-based
    for (size_t i = 0; i < Parts.size(); ++i) {
        size_t At = Parts[i].Position > 0 ? static_cast<size_t>(Parts[i].Position) - 1 : 0;
        if (At > Expr.size()) At = Expr.size();
        if (At > From) Out.append(Expr, From, At - From);
        Out += NewTexts[i];
        // Skips the old text by its original length, not the new one; max keeps From from moving
        // backwards if parts overlap.
        From = std::max(From, std::min(Expr.size(), At + Parts[i].Text.size()));
    }
    if (From < Expr.size()) Out.append(Expr, From, std::string::npos);
    return Out;
}

// For 'a/'+id+'.htm' the parts are a/ at 2, id at 6 and .htm at 10, with id left as pkName for a
// later binding. Expr is cut in place so that these positions hold for the caller's copy too.
std::string ParsePlusExpression(std::string& Expr, const std::string& Base, TParaRecordArray& Parts)
{
    Parts.clear();
    CutExpr(Expr);
    if (Expr.size() > kMaxExprLength) return std::string();
    // Pieces between "+" signs, with their 1-based positions.
    size_t Start = 0;
    while (true) {
        const size_t Plus = Expr.find('+', Start);
        const size_t End = Plus == std::string::npos ? Expr.size() : Plus;
        std::string Piece = Expr.substr(Start, End - Start);
        if (!Piece.empty() && Piece != "'") {
            if (Parts.size() >= kMaxExprParts) {
                Parts.clear();
                return std::string();
            }
            AppendPart(Parts, std::move(Piece), pkName, Start + 1);
        }
        if (Plus == std::string::npos) break;
        Start = Plus + 1;
    }
    std::string J;
    for (TParaRecord& P : Parts) {
        std::string T = TrimBlanks(P.Text);
        if (!T.empty() && T[0] == '\'') {
            T = StripQuote(T, '\'', false);
            P.Kind = pkText;
        } else if (!T.empty() && T[0] == '"') {
            // A literal whose closing quote is missing keeps all its text after the opening one.
            T = StripQuote(T, '"', false);
            P.Kind = pkText;
        } else if (!T.empty() && (T.back() == '\'' || T.back() == '"')) {
            T.pop_back();
            P.Kind = pkText;
        }
        // Moves the position past the blanks and the opening quote, so that the rebuild replaces
        // the bare text and leaves the quotes standing.
        const int At = Pos(T, P.Text);
        if (At > 0) P.Position += At - 1;
        P.Text = std::move(T);
        J += P.Text;
    }
    // An empty literal such as '' is dropped from the list but still reaches the output as copied
    // text between parts.
    std::erase_if(Parts, [](const TParaRecord& P) { return P.Text.empty(); });
    std::string R = RebuildExpression(Expr, Base, Parts);
    // Tested on the joined text of all parts, names included, and added only to a rewrite that
    // succeeded, so that empty still means no rewrite.
    if (!R.empty() && ExtInList(J, DynamicExts)) R += "+\".html\"";
    return R;
}

// For a/{$id}.htm the parts are a/ at 1, id at 5 and .htm at 8; the braces belong to no part and
// are copied by the rebuild.
std::string ParseTemplateExpression(std::string& Expr, const std::string& Base, TParaRecordArray& Parts)
{
    Parts.clear();
    CutExpr(Expr);
    if (Expr.size() > kMaxExprLength) return std::string();
    // A stretch becomes a part at the place where its trimmed text begins,
    // so that a rebuild replaces exactly that text.
    auto Add = [&](size_t From, size_t To, TParaKind Kind) {
        const std::string_view Raw = std::string_view(Expr).substr(From, To - From);
        size_t Lead = 0;
        while (Lead < Raw.size() && IsBlankByte(Raw[Lead])) ++Lead;
        std::string T = TrimBlanks(Raw);
        if (T.empty() || T == "'") return true;
        if (Parts.size() >= kMaxExprParts) return false;
        AppendPart(Parts, std::move(T), Kind, From + Lead + 1);
        return true;
    };
    size_t Rest = 0;
    while (true) {
        const size_t Open = Expr.find("{$", Rest);
        if (Open == std::string::npos) break;
        if (Open > Rest) {
            if (!Add(Rest, Open, pkText)) break;
        }
        const size_t Close = Expr.find('}', Open + 2);
        if (Close == std::string::npos) {
            // An unclosed placeholder is kept as literal text.
            Rest = Open;
            break;
        }
        if (!Add(Open + 2, Close, pkName)) break;
        Rest = Close + 1;
    }
    // Also catches the breaks above where Add refused a part, so a truncated list is never
    // rebuilt.
    if (Parts.size() >= kMaxExprParts) {
        Parts.clear();
        return std::string();
    }
    Add(Rest, Expr.size(), pkText);
    return RebuildExpression(Expr, Base, Parts);
}

bool ParseCallOrAssign(std::string_view S, std::string& Name, std::string& Value)
{
    return ParseCallOrAssignIn(S, false, Name, Value);
}

std::string ExtractParenthesized(std::string_view S)
{
    std::string R;
    ExtractParenthesizedIn(S, S.find('('), std::string_view::npos, R, nullptr);
    return R;
}

bool ParseFunctionHeader(std::string_view S, TFunctionRecord& F)
{
    return ParseHeaderIn(S, S.find('('), std::string_view::npos, F, nullptr);
}

bool ParseVarDecl(std::string_view S, TVarRecord& V)
{
    const int K = PosNoCase("var ", S);
    if (K == 0) return false;
    // K is 1-based, hence the -1; the 4 skips "var " itself.
    std::string_view D = S.substr(static_cast<size_t>(K) - 1 + 4);
    D = TrimView(D.substr(0, ValueStopCut(D)));
    // The first "=" separates name and value, so later ones stay in the value. V is written only
    // after every check has passed.
    const size_t E = D.find('=');
    if (E == std::string_view::npos) return false;
    std::string Name = TrimBlanks(D.substr(0, E));
    std::string Value = TrimBlanks(D.substr(E + 1));
    if (Name.empty() || Value.empty()) return false;
    V.Name = std::move(Name);
    V.Value = std::move(Value);
    V.Changed = false;
    V.Applied = false;
    return true;
}

void ParseVarDecls(std::string_view S, TVarList& Vars)
{
    int From = 1;
    while (Vars.size() < kMaxVars) {
        const int K = PosNoCase("var ", S, From);
        if (K == 0) return;
        TVarRecord V;
        // A declaration that does not parse ends the collection; those found before it stay in
        // Vars.
        if (!ParseVarDecl(S.substr(static_cast<size_t>(K) - 1), V)) return;
        V.NewValue.clear();
        // Trimmed blanks are not counted, so this is at most the declaration's real length and the
        // scan cannot jump over the next one: "var a=1" gives 4+1+1+1 = 7. It must be computed
        // before V is moved away.
        const size_t Skip = 4 + V.Name.size() + 1 + V.Value.size();
        Vars.push_back(std::move(V));
        From = K + static_cast<int>(Skip);
    }
}

std::string FindVarValue(std::string_view Body, std::string_view Name)
{
    int From = 1;
    while (true) {
        const int K = PosNoCase("var", Body, From);
        if (K == 0) return std::string();
        const size_t At = static_cast<size_t>(K) - 1 + 3;
        const size_t Semi = Body.find(';', At);
        // A declaration without ";" runs to the end of the body and is the last one.
        const std::string_view D = TrimView(Body.substr(At, Semi == std::string_view::npos ? std::string_view::npos : Semi - At));
        if (StartsTextAscii(D, Name)) {
            const size_t E = D.find('=');
            // Without "=" the declaration text itself is returned, so "var id" yields id.
            return E == std::string_view::npos ? std::string(D) : TrimBlanks(D.substr(E + 1));
        }
        if (Semi == std::string_view::npos) return std::string();
        // One step turns the 0-based Semi into a 1-based position, the other passes the ";".
        From = static_cast<int>(Semi) + 2;
    }
}

// With "+" signs only the stretch between the first and the last is kept: '+id+' gives id, and a
// single "+" gives nothing. A quoted value without its closing quote also gives nothing.
std::string UnquoteValue(std::string_view S)
{
    std::string R(S);
    if (!R.empty() && (R[0] == '\'' || R[0] == '"')) R = StripQuote(R, R[0], true);
    const size_t First = R.find('+');
    if (First != std::string::npos) {
        const size_t Last = R.rfind('+');
        R = Last > First ? R.substr(First + 1, Last - First - 1) : std::string();
    }
    return R;
}

// Parts a/, parameter 0 and .htm with the argument '7' give a/7.htm. Names still unbound and
// indexes beyond Args add nothing.
std::string JoinParts(const TParaRecordArray& Parts, const TParas& Args)
{
    std::string R;
    for (const TParaRecord& P : Parts) {
        if (P.Kind == pkText) {
            R += P.Text;
        } else if (P.Kind == pkParam && P.Index >= 0 && static_cast<size_t>(P.Index) < Args.size()) {
            R += UnquoteValue(Args[static_cast<size_t>(P.Index)]);
        }
    }
    return R;
}

// The same parts and argument as in JoinParts give 'a/'+7+'.htm' here, with literals quoted again
// and arguments left bare.
std::string JoinPartsAsExpression(const TParaRecordArray& Parts, const TParas& Args)
{
    std::string R;
    for (const TParaRecord& P : Parts) {
        if (P.Kind == pkText) {
            R += '\'';
            R += P.Text;
            R += "'+";
        } else if (P.Kind == pkParam && P.Index >= 0 && static_cast<size_t>(P.Index) < Args.size()) {
            R += UnquoteValue(Args[static_cast<size_t>(P.Index)]);
            R += '+';
        }
    }
    // Each piece added above ends in "+", so exactly one is left over.
    if (!R.empty()) R.pop_back();
    return R;
}

bool IsBuiltValue(std::string_view V)
{
    return V.find('+') != std::string_view::npos || V.find("{$") != std::string_view::npos;
}

// Stricter than IsBuiltValue: a "+" counts only along with a quote, so a+b is a built value but
// not a link expression, while 'p'+id is both.
bool IsLinkExpression(std::string_view V)
{
    if (V.find("{$") != std::string_view::npos) return true;
    return V.find('+') != std::string_view::npos &&
           (V.find('\'') != std::string_view::npos || V.find('"') != std::string_view::npos);
}
