#pragma once
// The link scanner: finds the links of one kind of tag in a page, makes each
// absolute, tests it against the task's scope, asks the page parse whether a
// new address becomes an item, and rewrites the link in the page to the
// relative path between the two local files (or to its absolute URL when no
// local file will exist for it). Runs on the parse thread only.
//
// Every pass is one left-to-right walk over the page with positions into it;
// searches fold ASCII case in place without copying the page; the rewritten
// page is built once in ScanOutput and swapped in.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parse/LinkList.h"
#include "task/StringIndex.h"
#include "task/UrlLib.h"

class TTask;
class TJsClass;

// How a new address is to be admitted: by the fixed rule of its pass, or by
// the anchors' rule (depth, directory filter, kind).
enum class TAdmitRule { Pass, Anchor };

// Everything the scanner uses besides the page and the link list.
struct TScanContext {
    // The current task; null: the base address is used unchanged and every
    // link counts as new.
    TTask* Task = nullptr;
    // The script engine for attribute values that are expressions; null: such
    // values give no link.
    TJsClass* Js = nullptr;
    // The output buffer: empty except during a pass.
    std::string ScanOutput;
    // Called once per new address of a group (not in the task, not yet in the
    // list): gives the item index that now holds it, or -1 when it will never
    // be an item. Unset: every new address counts as one (its local link is
    // written, nothing is added).
    std::function<int32_t(const std::string& Url, TAdmitRule Rule)> Admit;
    // The largest page text a pass may write; 0: four times the page text at
    // the call plus kGrowthSlack. A pass that would write more leaves the rest
    // of its links as they are and sets LimitReached.
    size_t Limit = 0;
    bool LimitReached = false;
    // The item index Admit gave each address of the current link list (-1:
    // refused); emptied with the list.
    std::unordered_map<std::string, int32_t> Decisions;
    // Local links written into this page (only those that differ from the
    // link they replaced): later passes do not read them as online links.
    TStringIndex Written;
    // The last base address a pass split, and its parts.
    bool BaseSplit = false;
    std::string SplitBase;
    TUrlParts BaseParts;
    // The splits of the link targets made local (SplitUrl of each), kept
    // from page to page: a site's pages link the same pictures, style sheets
    // and pages again and again. Emptied when it holds kSplitCacheSize (about
    // 200 bytes each).
    static constexpr size_t kSplitCacheSize = 16384;
    TStringIndex SplitIndex;
    std::vector<TUrlParts> Splits;
    // SplitUrl(Url), valid until the next call.
    const TUrlParts& SplitOf(const std::string& Url);

    // Room a page may grow by beyond four times its size.
    static constexpr size_t kGrowthSlack = 1u << 20;
    // Sets Limit for a page of PageSize bytes and clears the per-page state.
    void BeginPage(size_t PageSize);
};

// The generic pass. Scope 0 accepts links on the current site, any other value
// on the start host only; PicAnyWhere accepts every absolute link. TagStart,
// EndMarker and Attr are matched without regard to ASCII case; a blank at the
// end of TagStart matches any byte of code 32 or less. AttrInValues lets the
// attribute name stand inside another attribute's value (the refresh address
// inside a meta tag's content).
void ScanTagAttribute(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                      std::string& Stream, TLinkList& List, int Scope, bool PicAnyWhere,
                      const std::string& TagStart, const std::string& EndMarker, const std::string& Attr,
                      bool AttrInValues = false);

// The wrappers: fixed tag start, attribute, end marker and scope per kind of link.
void ScanImages(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                std::string& Stream, TLinkList& List, bool PicAnyWhere);
void ScanInputs(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                std::string& Stream, TLinkList& List, bool PicAnyWhere);
void ScanBackgrounds(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                     std::string& Stream, TLinkList& List, bool PicAnyWhere);
void ScanScripts(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                 std::string& Stream, TLinkList& List, bool PicAnyWhere);
// Link tags whose rel names a style sheet or an icon are taken by the pass's
// rule; every other link tag target (next, alternate, ...) by the anchors' rule.
void ScanLinkTags(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                  std::string& Stream, TLinkList& List);
void ScanEmbeds(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                std::string& Stream, TLinkList& List, bool PicAnyWhere);
void ScanFrames(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                std::string& Stream, TLinkList& List);
void ScanIFrames(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                 std::string& Stream, TLinkList& List);
void ScanMetaRefresh(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
                     std::string& Stream, TLinkList& List);
void ScanAreas(TScanContext& Ctx, const std::string& StartUrl, const std::string& BaseUrl,
               std::string& Stream, TLinkList& List, int Scope);
// TagText with the value of its attribute Attr (the first real attribute of
// that name) changed: the first occurrence of OldText inside that value span
// becomes NewText. Unchanged when there is no such attribute with a value or
// the value does not hold OldText.
std::string ReplaceAttrValue(const std::string& TagText, const std::string& Attr, const std::string& OldText,
                             const std::string& NewText);

// Appends Stream[From, To) (1-based) to Out; gives To.
int CopyToOutput(std::string& Out, const std::string& Stream, int From, int To);
// First position (1-based) at or after Start where Text occurs, ASCII case
// folded; 0 when none or Text is empty.
int StreamPosText(const std::string& Text, const std::string& Stream, int Start);
// The text between the first StartText and the first EndText, both searched from Start.
std::string StreamTextBetween(const std::string& StartText, const std::string& EndText, const std::string& Stream,
                              int Start);
// The last A that begins at or after the first A from Start and ends at or
// before the first B after that; 0 when A or B is missing.
int StreamLastPosBefore(const std::string& A, const std::string& B, const std::string& Stream, int Start);

// Puts "<html>" in front of a page text whose first non-blank bytes are plain
// text (not "<!", "<?" or a tag) and that holds "<html>" further on.
void FixHtmlStart(TScanContext& Ctx, std::string& Stream);
