#include "parse/LinkScanner.h"

#include <algorithm>

#include "parse/FoldedSearch.h"
#include "parse/JavaUnit.h"
#include "task/Settings.h"
#include "text/StrLib.h"
#include "task/Task.h"
#include "task/UrlLib.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// A tag start: its upper-cased text, and whether its final blank stands for
// any byte of code 32 or less.
struct TTagPattern {
    std::string Name; // without the final blank
    bool Blank = false;
    size_t Length() const { return Name.size() + (Blank ? 1 : 0); }
};

// "<img " becomes the name "<IMG" with Blank set and a length of 5; "<" stays as it is with a
// length of 1.
TTagPattern MakeTagPattern(const std::string& TagStart)
{
    TTagPattern p;
    p.Name = UpperAscii(TagStart);
    if (!p.Name.empty() && p.Name.back() == ' ' && p.Name.size() > 1) {
        p.Name.pop_back();
        p.Blank = true;
    }
    return p;
}

size_t FindTag(std::string_view Text, const TTagPattern& P, size_t From)
{
    size_t at = FindFolded(Text, P.Name, From);
    while (at != npos && P.Blank) {
        // The byte behind the name must be a blank, so "<IMG" does not match "<image", while
        // "<img" followed by a line break does match.
        const size_t next = at + P.Name.size();
        if (next < Text.size() && IsBlankByte(Text[next]))
            return at;
        at = FindFolded(Text, P.Name, at + 1);
    }
    return at;
}

// The last tag start that begins at or after the first one from From and ends
// at or before the first occurrence of UpAttr behind that first one.
size_t LastTagBefore(std::string_view Text, const TTagPattern& P, std::string_view UpAttr, size_t From)
{
    const size_t first = FindTag(Text, P, From);
    if (first == npos)
        return npos;
    // Tags between the first one and the attribute name cannot hold it, so the last of them is
    // taken and the skipped ones are copied with the plain text. When the name does not occur
    // again, npos ends the caller's loop.
    const size_t attr = FindFolded(Text, UpAttr, first);
    if (attr == npos)
        return npos;
    size_t best = first;
    size_t next = FindTag(Text, P, first + 1);
    while (next != npos && next + P.Length() <= attr + 1) {
        best = next;
        next = FindTag(Text, P, next + 1);
    }
    return best;
}

// Where an attribute value stands in a tag text: [Begin, End) is the raw value
// as written (quotes removed); false when the tag gives none.
struct TValueSpan {
    size_t Begin = 0;
    size_t End = 0;
};

// Reads the value that starts at P (just behind "=" and its blanks) in Region.
// InValue: the name stands inside another attribute's value, whose closing
// quote also ends an unquoted value.
bool ReadValue(std::string_view Region, size_t P, TValueSpan& Span, bool InValue = false)
{
    // P may equal the region's size but not exceed it, which SkipBlanks ensures; substr would
    // throw beyond that. The value is looked for only before the next ">", so a quote that closes
    // behind it gives no value.
    std::string_view rest = Region.substr(P);
    const size_t gt = rest.find('>');
    if (gt != npos)
        rest = rest.substr(0, gt);
    auto quoted = [&](std::string_view open, std::string_view close) {
        const size_t e = rest.find(close, open.size());
        if (e == npos)
            return false;
        // With P = 4 and "a.gif" in double quotes the closing quote is at 6 in rest, so the span
        // is [5, 10).
        Span.Begin = P + open.size();
        Span.End = P + e;
        return true;
    };
    // Quotes escaped with a backslash occur in tags that a script writes from a string. They must
    // be tested before the unquoted case, which would take the backslash as part of the link.
    if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '"')
        return quoted("\\\"", "\\\"");
    if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\'')
        return quoted("\\'", "\\'");
    if (!rest.empty() && rest[0] == '"')
        return quoted("\"", "\"");
    if (!rest.empty() && rest[0] == '\'')
        return quoted("'", "'");
    // An unquoted value may be empty; the span is then empty and the result still true.
    size_t e = 0;
    while (e < rest.size() && !IsBlankByte(rest[e]) && !(InValue && (rest[e] == '"' || rest[e] == '\'')))
        ++e;
    Span.Begin = P;
    Span.End = P + e;
    return true;
}

size_t SkipBlanks(std::string_view S, size_t I)
{
    while (I < S.size() && IsBlankByte(S[I]))
        ++I;
    return I;
}

// After the attribute name ending at I: the value's span, when "=" follows.
bool ValueAfterName(std::string_view Region, size_t I, TValueSpan& Span, bool InValue = false)
{
    I = SkipBlanks(Region, I);
    if (I >= Region.size() || Region[I] != '=')
        return false;
    I = SkipBlanks(Region, I + 1);
    return ReadValue(Region, I, Span, InValue);
}

// End of a quoted or unquoted value that starts at I (used to step over the
// values of other attributes).
size_t SkipValue(std::string_view R, size_t I)
{
    if (I >= R.size())
        return I;
    if (R[I] == '\\' && I + 1 < R.size() && (R[I + 1] == '"' || R[I + 1] == '\'')) {
        const char close[2] = {'\\', R[I + 1]};
        const size_t e = R.find(std::string_view(close, 2), I + 2);
        return e == npos ? R.size() : e + 2;
    }
    // Unlike in ReadValue, a ">" inside the quotes does not end the value. A quote that never
    // closes takes the rest of the region.
    if (R[I] == '"' || R[I] == '\'') {
        const size_t e = R.find(R[I], I + 1);
        return e == npos ? R.size() : e + 1;
    }
    while (I < R.size() && !IsBlankByte(R[I]) && R[I] != '>')
        ++I;
    return I;
}

// The first real attribute named UpAttr in Region: walks the attributes one by
// one, so a name inside another name (data-src, lowsrc) or inside another
// attribute's value is never taken.
bool FindAttribute(std::string_view Region, std::string_view UpAttr, TValueSpan& Span)
{
    size_t i = 0;
    const size_t n = Region.size();
    while (i < n) {
        while (i < n && (IsBlankByte(Region[i]) || Region[i] == '/'))
            ++i;
        if (i >= n || Region[i] == '>')
            return false;
        const size_t nameBegin = i;
        if (Region[i] == '"' || Region[i] == '\'' || Region[i] == '=') {
            // Stray quote or "=": step over what it opens.
            i = Region[i] == '=' ? i + 1 : SkipValue(Region, i);
            continue;
        }
        // The first byte is no blank, "=" or ">" here, so at least one byte is consumed and the
        // outer loop always moves on.
        while (i < n && !IsBlankByte(Region[i]) && Region[i] != '=' && Region[i] != '>')
            ++i;
        const std::string_view name = Region.substr(nameBegin, i - nameBegin);
        // The first attribute of this name decides, even when it has no value; a second one is not
        // looked at.
        if (name.size() == UpAttr.size() && SameTextAscii(name, UpAttr))
            return ValueAfterName(Region, i, Span);
        const size_t eq = SkipBlanks(Region, i);
        if (eq < n && Region[eq] == '=')
            i = SkipValue(Region, SkipBlanks(Region, eq + 1));
    }
    return false;
}

// The refresh address: the name may stand inside the content value, after a
// blank or ";".
bool FindAttributeInValues(std::string_view Region, std::string_view UpAttr, TValueSpan& Span)
{
    size_t at = FindFolded(Region, UpAttr, 0);
    while (at != npos) {
        // The name must stand alone: in "5;URL=next.htm" the ";" before and the "=" behind it
        // qualify, while the same letters inside "curl=" do not.
        const bool starts = at == 0 || IsBlankByte(Region[at - 1]) || Region[at - 1] == ';';
        const size_t after = at + UpAttr.size();
        const bool ends = after >= Region.size() || IsBlankByte(Region[after]) || Region[after] == '=';
        if (starts && ends)
            return ValueAfterName(Region, after, Span, true);
        at = FindFolded(Region, UpAttr, at + 1);
    }
    return false;
}

// The part of a tag text that holds its attributes: up to the first ">" that
// stands outside quotes (a script tag's text runs on to its "</script>").
std::string_view OpeningPart(std::string_view T)
{
    char quote = 0;
    for (size_t i = 0; i < T.size(); ++i) {
        const char c = T[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return T.substr(0, i);
        }
    }
    return T;
}

// OpeningPart returns a prefix of T, so the offsets in Span are valid in T as well. UpAttr must
// already be in upper case.
bool LocateValue(std::string_view T, std::string_view UpAttr, bool AttrInValues, TValueSpan& Span)
{
    // Only the tag itself: the end marker may lie far behind its ">" (a meta
    // tag closed by "/>" or quoted with apostrophes).
    if (AttrInValues)
        return FindAttributeInValues(OpeningPart(T), UpAttr, Span);
    return FindAttribute(OpeningPart(T), UpAttr, Span);
}

bool IsJavascript(std::string_view V)
{
    return StartsTextAscii(V, "javascript:");
}

// T with the first OldText inside Span replaced by NewText; false when the
// span does not hold OldText.
bool ReplaceInSpan(std::string_view T, const TValueSpan& Span, const std::string& OldText, const std::string& NewText,
                   std::string& Out)
{
    // An empty text would be found at offset 0 and turn the replacement into an insertion.
    if (OldText.empty())
        return false;
    // Searching the value alone leaves the same text in other attributes, such as alt, untouched.
    // OldText may be shorter than the value, in which case the blanks around it survive.
    const std::string_view value = T.substr(Span.Begin, Span.End - Span.Begin);
    const size_t at = value.find(OldText);
    if (at == npos)
        return false;
    Out.clear();
    Out.reserve(T.size() - OldText.size() + NewText.size());
    Out.append(T.substr(0, Span.Begin + at));
    Out.append(NewText);
    Out.append(T.substr(Span.Begin + at + OldText.size()));
    return true;
}

// Whether a link tag's rel names a style sheet or an icon.
bool RelIsStyleOrIcon(std::string_view Region)
{
    TValueSpan span;
    if (!FindAttribute(Region, "REL", span))
        return false;
    const std::string_view rel = Region.substr(span.Begin, span.End - span.Begin);
    return FindFolded(rel, "STYLESHEET", 0) != npos || FindFolded(rel, "ICON", 0) != npos;
}

// The index a new address is taken to have when nobody decides on it.
constexpr int32_t kAssumedItem = INT32_MAX;

// The fixed inputs of one ScanTagAttribute call. It refers to the caller's objects and must not
// outlive them. BaseParts has to be set before LinkTarget runs, which dereferences it without a
// test.
struct TPass {
    TScanContext& Ctx;
    const std::string& StartUrl;
    std::string Base;
    TLinkList& List;
    int Scope;
    bool PicAnyWhere;
    // The base split once: every link of the pass is made local against it.
    const TUrlParts* BaseParts = nullptr;
};

// Resolves, tests and collects one link (already trimmed); gives the text it
// is to be written as (empty: leave the tag unchanged).
std::string LinkTarget(TPass& P, const std::string& Link, TAdmitRule Rule)
{
    // A link in Written is the result of an earlier rewrite on this page. Resolving it again would
    // treat a local path as an address of the site.
    if (Link.empty() || P.Ctx.Written.Contains(Link))
        return {};
    std::string abs;
    NormalizeLink(Link, P.Base, abs);
    if (abs.empty())
        return {};
    bool accepted = P.PicAnyWhere;
    // Scope 0 asks for the same site, any other value for the same host; PicAnyWhere skips both
    // tests.
    if (!accepted)
        accepted = P.Scope == 0 ? SameSite(abs, P.StartUrl) : SameHost(abs, P.StartUrl);
    if (!accepted)
        return {};
    // The address is the key without its fragment, which the written link keeps.
    const size_t hash = abs.find('#');
    // "page.htm#top" is looked up as "page.htm", and "#top" is put back on whichever text is
    // returned.
    std::string fragment;
    if (hash != npos) {
        fragment.assign(abs, hash);
        abs.resize(hash);
    }
    const std::string key = std::move(abs);
    if (key.empty())
        return {};
    // A record keeps 127 bytes: a longer address never becomes an item.
    if (key.size() > kMaxRecordText)
        return key + fragment;
    // The task's own items come first, then the remembered decisions, and only then is Admit
    // asked. The answer is stored even when it is a refusal, so one address is not put to Admit
    // again while the decision is kept.
    int32_t index = P.Ctx.Task ? P.Ctx.Task->FindUrl(key) : -1;
    if (index < 0) {
        const auto known = P.Ctx.Decisions.find(key);
        if (known != P.Ctx.Decisions.end()) {
            index = known->second;
        } else {
            // The address enters the list before the decision, so the list also holds addresses
            // that are then refused.
            P.List.Add(key);
            index = P.Ctx.Admit ? P.Ctx.Admit(key, Rule) : kAssumedItem;
            P.Ctx.Decisions.emplace(key, index);
        }
        // A refused address is written in its absolute form, since the relative one would no
        // longer lead to the site from the saved page.
        if (index < 0)
            return key + fragment;
    }
    const std::string* target = &key;
    std::string final;
    // kAssumedItem is only a marker and no index of the task, so it must not reach GetFinalUrl.
    // With a real index, a non-empty final address replaces the key as the source of the local
    // name.
    if (P.Ctx.Task && index != kAssumedItem) {
        final = P.Ctx.Task->GetFinalUrl(index);
        if (!final.empty())
            target = &final;
    }
    std::string local;
    // The reference from SplitOf is good only for this call, because a later SplitOf may empty the
    // cache. The base parts live outside that cache and are not affected.
    MakeLocalLink(*target, P.Ctx.SplitOf(*target), *P.BaseParts, local);
    if (local.empty())
        return {};
    local += fragment;
    return local;
}

} // namespace

const TUrlParts& TScanContext::SplitOf(const std::string& Url)
{
    const int32_t at = SplitIndex.Find(Url);
    if (at >= 0)
        return Splits[static_cast<size_t>(at)];
    // Index and parts are emptied together because the index holds positions in Splits; clearing
    // only one would leave them out of step. The new entry then gets position 0.
    if (Splits.size() >= kSplitCacheSize) {
        SplitIndex.clear();
        Splits.clear();
    }
    Splits.push_back(SplitUrl(Url));
    SplitIndex.try_emplace(Url, static_cast<int32_t>(Splits.size() - 1));
    return Splits.back();
}

// Resets what belongs to one page. Decisions and cached splits are not touched here, so they can
// serve the next page too. Clearing BaseSplit makes the first pass that finds its tag split the
// base anew.
void TScanContext::BeginPage(size_t PageSize)
{
    Limit = PageSize * 4 + kGrowthSlack;
    LimitReached = false;
    Written.clear();
    ScanOutput.clear();
    BaseSplit = false;
}

void ScanTagAttribute(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                      std::string& Stream, TLinkList& List, int Scope, bool PicAnyWhere,
                      const std::string& TagStart, const std::string& EndMarker, const std::string& Attr,
                      bool AttrInValues)
{
    const std::string upAttr = UpperAscii(Attr);
    const std::string upEnd = UpperAscii(EndMarker);
    const TTagPattern pattern = MakeTagPattern(TagStart);
    const std::string_view text = Stream;
    if (pattern.Name.empty() || upEnd.empty() || FindFolded(text, upAttr, 0) == npos)
        return;
    size_t tag = FindTag(text, pattern, 0);
    if (tag == npos)
        return;

    TPass pass{Ctx, StartUrl, BaseUrl, List, Scope, PicAnyWhere};
    // On link tags, rel decides the admission rule.
    const bool linkTags = SameTextAscii(TagStart, "<link ");
    if (Ctx.Task) {
        std::string final;
        if (Ctx.Task->ResolveUrl(BaseUrl, final) && !final.empty())
            pass.Base = final;
    }
    // Local links are made from the resolved base's file; the passes of a
    // page share one base, split once for all of them.
    if (!Ctx.BaseSplit || Ctx.SplitBase != pass.Base) {
        Ctx.SplitBase = pass.Base;
        Ctx.BaseParts = SplitUrl(pass.Base);
        Ctx.BaseSplit = true;
    }
    pass.BaseParts = &Ctx.BaseParts;
    const size_t limit = Ctx.Limit ? Ctx.Limit : text.size() * 4 + TScanContext::kGrowthSlack;
    const bool refuse = Settings().RefuseCookiesUrl.load();
    const std::string upCookies = refuse ? UpperAscii(Settings().CookiesUrl.Get()) : std::string();

    std::string& out = Ctx.ScanOutput;
    out.clear();
    out.reserve(text.size() + text.size() / 8 + 64);
    std::string rewritten;
    TFunctionRecord rec;
    size_t pos = 0;
    while (tag != npos) {
        out.append(text.substr(pos, tag - pos));
        pos = tag;
        const size_t bodyBegin = tag + pattern.Length();
        const size_t end = FindFolded(text, upEnd, bodyBegin);
        if (end == npos)
            break;
        const size_t afterEnd = end + upEnd.size();
        const std::string_view t = text.substr(bodyBegin, end - bodyBegin);

        bool rewrite = false;
        TValueSpan span;
        std::string oldText;
        std::string newText;
        const bool refused = !upCookies.empty() && FindFolded(t, upCookies, 0) != npos;
        if (!t.empty() && !refused && LocateValue(t, upAttr, AttrInValues, span)) {
            std::string v(t.substr(span.Begin, span.End - span.Begin));
            if (IsJavascript(v))
                v.clear();
            int varIndex = -1;
            bool fromExpression = false;
            if (!v.empty() && IsLinkExpression(v)) {
                if (Ctx.Js) {
                    rec = TFunctionRecord{};
                    rec.Expr = v;
                    const bool later = Ctx.Js->EvalLinkExpression(rec);
                    if (later) {
                        Ctx.Js->AddFunction(rec, true);
                        v.clear();
                        if (!rec.NewExpr.empty()) {
                            oldText = rec.Expr;
                            newText = rec.NewExpr;
                            rewrite = true;
                        }
                    } else {
                        v = rec.NewExpr;
                        fromExpression = true;
                        if (rec.Parts.size() == 1) {
                            oldText = rec.Expr;
                            varIndex = rec.Parts[0].Index;
                        } else {
                            oldText = v;
                        }
                    }
                } else {
                    v.clear();
                }
            }
            if (!v.empty()) {
                const TAdmitRule rule =
                    linkTags && !RelIsStyleOrIcon(OpeningPart(t)) ? TAdmitRule::Anchor : TAdmitRule::Pass;
                // The value, trimmed, is the link: copied only when it has blanks to lose.
                if (const std::string_view trimmed = TrimBlanksView(v); trimmed.size() != v.size())
                    v = std::string(trimmed);
                std::string& link = v;
                std::string local = LinkTarget(pass, link, rule);
                if (!local.empty()) {
                    const bool changed = local != link;
                    if (changed)
                        Ctx.Written.try_emplace(local, 0);
                    rewrite = changed || fromExpression;
                    if (fromExpression && rec.Parts.size() == 1) {
                        auto& vars = Ctx.Js->Vars;
                        if (varIndex >= 0 && static_cast<size_t>(varIndex) < vars.size()) {
                            auto& var = vars[static_cast<size_t>(varIndex)];
                            if (!IsBuiltValue(var.Value)) {
                                var.NewValue = ReplaceAll(var.Value, link, local);
                                var.Changed = true;
                            }
                        }
                    } else {
                        oldText = std::move(link);
                    }
                    newText = std::move(local);
                }
            }
        }

        bool written = false;
        if (rewrite && ReplaceInSpan(t, span, oldText, newText, rewritten)) {
            const size_t projected =
                out.size() + TagStart.size() + rewritten.size() + EndMarker.size() + (text.size() - afterEnd);
            if (projected <= limit) {
                out.append(TagStart);
                out.append(rewritten);
                out.append(EndMarker);
                written = true;
            } else {
                Ctx.LimitReached = true;
            }
        }
        if (!written)
            out.append(text.substr(tag, afterEnd - tag));
        pos = afterEnd;
        tag = LastTagBefore(text, pattern, upAttr, pos);
    }
    out.append(text.substr(pos));
    Stream.swap(out);
    out.clear();
}

void ScanImages(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                TLinkList& List, bool PicAnyWhere)
{
    // A pass handles one attribute per tag, so src and lowsrc need a pass each; the second works
    // on the output of the first.
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, PicAnyWhere, "<img ", ">", "src");
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, PicAnyWhere, "<img ", ">", "lowsrc");
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, PicAnyWhere, "<image ", ">", "src");
}

void ScanInputs(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                TLinkList& List, bool PicAnyWhere)
{
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, PicAnyWhere, "<input ", ">", "src");
}

void ScanBackgrounds(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                     TLinkList& List, bool PicAnyWhere)
{
    // The pattern is a bare "<", so the tag's own name comes first in the text and is passed over
    // as an attribute without a value. That lets one pass serve every tag that has a background.
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, PicAnyWhere, "<", ">", "background");
}

void ScanScripts(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                 TLinkList& List, bool PicAnyWhere)
{
    // The end marker makes the script body part of the tag text, so it is copied along and not
    // searched for further script tags. The attribute is still looked for in the opening tag
    // alone.
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, PicAnyWhere, "<script ", "</script>", "src");
}

void ScanLinkTags(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                  TLinkList& List)
{
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, false, "<link ", ">", "href");
}

void ScanEmbeds(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                TLinkList& List, bool PicAnyWhere)
{
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, PicAnyWhere, "<embed ", ">", "src");
}

void ScanFrames(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                TLinkList& List)
{
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 0, false, "<frame ", ">", "src");
}

void ScanIFrames(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                 TLinkList& List)
{
    // Scope 1 limits inner frames to the same host, whereas ScanFrames uses the same-site test.
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 1, false, "<iframe ", "</iframe>", "src");
}

void ScanMetaRefresh(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
                     TLinkList& List)
{
    // The marker takes the closing quote with it: content="5;URL=next.htm"> leaves a tag text that
    // ends in "5;URL=next.htm", with the quote still open. The address is therefore read as an
    // unquoted value inside another attribute.
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, 1, false, "<META ", "\">", "URL", true);
}

void ScanAreas(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl, std::string& Stream,
               TLinkList& List, int Scope)
{
    ScanTagAttribute(Ctx, StartUrl, BaseUrl, Stream, List, Scope, false, "<area ", ">", "href");
}

std::string ReplaceAttrValue(const std::string& TagText, const std::string& Attr, const std::string& OldText,
                             const std::string& NewText)
{
    TValueSpan span;
    std::string out;
    // If the attribute is missing or its value lacks OldText, the tag text is returned as it was.
    if (LocateValue(TagText, UpperAscii(Attr), false, span) && ReplaceInSpan(TagText, span, OldText, NewText, out))
        return out;
    return TagText;
}

int CopyToOutput(std::string& Out, const std::string& Stream, int From, int To)
{
    // From and To count from 1 and To is exclusive: 3 and 6 copy the bytes at offsets 2 to 4. Both
    // are clamped to the stream for copying, but To is returned as given.
    const size_t from = From < 1 ? 0 : std::min(static_cast<size_t>(From - 1), Stream.size());
    const size_t to = To < 1 ? 0 : std::min(static_cast<size_t>(To - 1), Stream.size());
    if (to > from)
        Out.append(Stream, from, to - from);
    return To;
}

int StreamPosText(const std::string& Text, const std::string& Stream, int Start)
{
    const size_t from = Start < 1 ? 0 : static_cast<size_t>(Start - 1);
    const size_t at = FindFolded(Stream, UpperAscii(Text), from);
    return at == npos ? 0 : static_cast<int>(at + 1);
}

std::string StreamTextBetween(const std::string& StartText, const std::string& EndText, const std::string& Stream,
                              int Start)
{
    const int a = StreamPosText(StartText, Stream, Start);
    // Both texts are searched from Start, so an EndText that occurs before the end of StartText
    // gives an empty result even if another follows later. In "a=[x]" the brackets are at 3 and 5,
    // from is 4, and the one byte "x" is returned.
    const int b = StreamPosText(EndText, Stream, Start);
    if (a == 0 || b == 0)
        return {};
    const int from = a + static_cast<int>(StartText.size());
    if (b <= from)
        return {};
    return Stream.substr(static_cast<size_t>(from - 1), static_cast<size_t>(b - from));
}

int StreamLastPosBefore(const std::string& A, const std::string& B, const std::string& Stream, int Start)
{
    const std::string upA = UpperAscii(A);
    const std::string upB = UpperAscii(B);
    const size_t from = Start < 1 ? 0 : static_cast<size_t>(Start - 1);
    const size_t p = FindFolded(Stream, upA, from);
    if (p == npos)
        return 0;
    const size_t q = FindFolded(Stream, upB, p);
    if (q == npos)
        return 0;
    size_t best = npos;
    // In "ab ab x" with A = "ab" and B = "x" the starts 0 and 3 both pass, and the result is 4. If
    // B is found inside the first A, as "able" in "table", no start passes and the result is 0.
    for (size_t at = p; at != npos && at + upA.size() <= q + 1; at = FindFolded(Stream, upA, at + 1))
        best = at;
    return best == npos ? 0 : static_cast<int>(best + 1);
}

void FixHtmlStart(TScanContext& Ctx, std::string& Stream)
{
    const size_t first = SkipBlanks(Stream, 0);
    // Text that opens with a tag, a declaration or a processing instruction is left alone, leading
    // blanks aside. A closing tag such as "</p>" does not count as such a start.
    if (first < Stream.size() && Stream[first] == '<' && first + 1 < Stream.size()) {
        const char c = Stream[first + 1];
        if (c == '!' || c == '?' || (UpCaseAscii(c) >= 'A' && UpCaseAscii(c) <= 'Z'))
            return;
    }
    // Only a page that has "<HTML>" further on gets the new start; the text before that tag then
    // stands inside the document, and the later tag stays where it is.
    const size_t at = FindFolded(Stream, "<HTML>", 0);
    if (at == npos || at == 0)
        return;
    std::string& out = Ctx.ScanOutput;
    out.clear();
    out.reserve(Stream.size() + 6);
    out.append("<html>");
    out.append(Stream);
    Stream.swap(out);
    out.clear();
}
