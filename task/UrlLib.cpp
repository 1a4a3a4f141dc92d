#include "task/UrlLib.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/FileSys.h"
#include "task/ItemFiles.h"
#include "text/StrLib.h"

namespace {
constexpr std::string_view kHtmlExts =
    ".htm;.html;.shtm;.shtml;.asp;.aspx;.css;.xml;.xsl;.cfm;.htx;.js;.nsf;.phtml;.frm;.nsf;.jsp;.php;.php3;.wml;";
constexpr std::string_view kDynamicExts = ".asp;.aspx;.php;.php3;.jsp;";
constexpr std::string_view kStaticExts = ".htm;.html;.shtm;.shtml;.css;.xml;.xsl;.cfm;.htx;.js;.nsf;.phtml;.frm;.nsf;.wml;";
constexpr std::string_view kImageExts = ".gif;.jpg;.jpeg;.jpe;.png;.bmp;";
constexpr std::string_view kProgramExts = ".exe;.com;";
constexpr std::string_view kArchiveExts = ".zip;.arj;.lha;.rar;.gz;.z;";
constexpr std::string_view kDocumentExts = ".doc;.xls;.ppt;.pdf;.txt;.mdb;";
// The static pages that open as HTML from the disk.
constexpr std::string_view kHtmlPageExts = ".htm;.html;.shtm;.shtml;";
} // namespace

const char* const HtmlExts = kHtmlExts.data();
const char* const DynamicExts = kDynamicExts.data();
const char* const StaticExts = kStaticExts.data();
const char* const ImageExts = kImageExts.data();
const char* const ProgramExts = kProgramExts.data();
const char* const ArchiveExts = kArchiveExts.data();
const char* const DocumentExts = kDocumentExts.data();

namespace {

constexpr std::string_view kHttp = "http://";
constexpr size_t kHttpLen = 7;

// The host folder of a URL without a usable host (none, empty, "." or ".." as
// the file system reads them, or holding a path separator or control byte).
// No host that passes HostIsPlain can be named "_", so it never meets a real one.
constexpr std::string_view kNoHostFolder = "_";

bool IsHttp(std::string_view s)
{
    return StartsWithHttp(s);
}

// Characters that cannot stand in a local file name; each becomes a folder level.
constexpr std::string_view kBadFileChars = "/:*?\"<>|&";

struct TByteTable {
    bool bad[256] = {};
    constexpr TByteTable()
    {
        for (char c : kBadFileChars) bad[static_cast<unsigned char>(c)] = true;
    }
};
constexpr TByteTable kBadTable;

bool IsBadFileChar(char c)
{
    return kBadTable.bad[static_cast<unsigned char>(c)];
}

bool IsControlByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Tabs become blanks; other control bytes, which no file name may hold, become "_".
void CleanControlBytes(std::string& s)
{
    for (char& c : s) {
        if (c == '\t')
            c = ' ';
        else if (IsControlByte(c))
            c = '_';
    }
}

// The places in a text that a rewrite of it carries along: positions in
// ascending order, each moved to the same place in the result.
using TMarks = std::vector<size_t>;

// Bad file characters become "\", then each pair of backslashes becomes one
// (left to right, without overlap, in one pass). Done in place: the text
// never grows.
void ToLevels(std::string& s, TMarks& marks)
{
    size_t w = 0;
    size_t k = 0;
    const auto carry = [&](size_t i) {
        while (k < marks.size() && marks[k] == i) marks[k++] = w;
    };
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        carry(i);
        const bool sep = s[i] == '\\' || IsBadFileChar(s[i]);
        s[w++] = sep ? '\\' : s[i];
        if (sep && i + 1 < n && (s[i + 1] == '\\' || IsBadFileChar(s[i + 1]))) {
            ++i;
            carry(i);
        }
    }
    carry(n);
    s.resize(w);
}

enum class TDotKind { None, One, Two };

// How the file system reads a name: a name of dots and blanks only loses its
// trailing dots and blanks there, so it names the folder itself or its parent.
TDotKind DotKindOf(std::string_view name)
{
    if (name.empty()) return TDotKind::None;
    for (char c : name) {
        if (c != '.' && c != ' ') return TDotKind::None;
    }
    if (name.size() >= 2 && name[0] == '.' && name[1] == '.') return TDotKind::Two;
    return TDotKind::One;
}

// The levels of a Dir text ("a\b\" -> a, b; empty levels count).
std::vector<std::string_view> LevelsOf(const std::string& dir)
{
    std::vector<std::string_view> levels;
    std::string_view rest(dir);
    while (!rest.empty()) {
        const size_t p = rest.find('\\');
        levels.push_back(rest.substr(0, p));
        if (p == std::string_view::npos) break;
        rest.remove_prefix(p + 1);
    }
    return levels;
}

// The folders a Dir text names on disk one after another, where empty levels
// collapse ("a\\b\" -> a, b).
struct TFolderWalk {
    std::string_view Rest;
    // The next folder into Level; false when there is none.
    bool Next(std::string_view& Level)
    {
        while (!Rest.empty()) {
            const size_t p = Rest.find('\\');
            Level = Rest.substr(0, p);
            Rest.remove_prefix(p == std::string_view::npos ? Rest.size() : p + 1);
            if (!Level.empty()) return true;
        }
        return false;
    }
};

// A level that reads as "." or ".." but is no dot segment of the URL path (a
// level of the query or the fragment, or one that splitting a segment at a bad
// file character, "%2F" or "%5C" gave) is an ordinary name: it gets this in
// front. No level of a path can hold it ("&" is a bad file character), so the
// name meets no other.
constexpr std::string_view kQueryDotPrefix = "&";

// Whether a segment of the URL path (the text between two "/", escapes and
// all) is a dot segment: one that names "." or ".." once decoded, as the file
// system reads it.
bool IsDotSegment(std::string_view seg)
{
    if (seg.empty()) return false;
    const char c = seg[0];
    if (c != '.' && c != ' ' && c != '%' && c != '\t') return false;
    std::string text = seg.find('%') == std::string_view::npos ? std::string(seg) : UnescapeUrl(std::string(seg));
    CleanControlBytes(text);
    return DotKindOf(text) != TDotKind::None;
}

// Resolves the dot levels of Dir (and a file name that is one), never above
// its first level. Only the levels that begin at a place of DotSegments, the
// URL path's own dot segments, climb or vanish; every other level that reads
// as a dot level becomes an ordinary name.
void ResolveDotLevels(std::string& dir, TDotKind fileDot, const TMarks& dotSegments)
{
    // Only a level that begins with a dot or a blank can be a dot level.
    const bool mayHaveDots = (!dir.empty() && (dir[0] == '.' || dir[0] == ' ')) ||
                             dir.find("\\.") != std::string::npos || dir.find("\\ ") != std::string::npos;
    if (fileDot == TDotKind::None && !mayHaveDots) return;
    struct TLevel {
        std::string_view Name;
        bool Renamed;
    };
    std::vector<TLevel> levels;
    bool changed = false;
    size_t k = 0;
    for (const std::string_view level : LevelsOf(dir)) {
        const TDotKind kind = DotKindOf(level);
        const size_t at = static_cast<size_t>(level.data() - dir.data());
        while (k < dotSegments.size() && dotSegments[k] < at) ++k;
        if (kind != TDotKind::None && !(k < dotSegments.size() && dotSegments[k] == at)) {
            changed = true;
            levels.push_back({level, true});
            continue;
        }
        switch (kind) {
        case TDotKind::One:
            changed = true;
            break;
        case TDotKind::Two:
            changed = true;
            if (!levels.empty()) levels.pop_back();
            break;
        case TDotKind::None:
            levels.push_back({level, false});
            break;
        }
    }
    if (fileDot == TDotKind::Two) {
        changed = true;
        if (!levels.empty()) levels.pop_back();
    }
    if (!changed) return;
    std::string out;
    out.reserve(dir.size() + levels.size());
    for (const TLevel& level : levels) {
        if (level.Renamed) out += kQueryDotPrefix;
        out += level.Name;
        out += '\\';
    }
    dir.swap(out);
}

bool HostIsUsable(std::string_view host)
{
    if (host.empty() || DotKindOf(host) != TDotKind::None) return false;
    for (char c : host) {
        if (c == '\\' || c == '/' || IsControlByte(c)) return false;
    }
    return true;
}

// The extension ExtInList compares: the text from the last dot, provided no
// "\" and no ":" follows it, cut before its first "?".
std::string_view ExtOf(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view ext = name.substr(dot);
    if (ext.find_first_of("\\:") != std::string_view::npos) return {};
    const size_t q = ext.find('?');
    if (q != std::string_view::npos) ext = ext.substr(0, q);
    return ext;
}

// The entries of one of the lists above, split once: a test compares only
// the entries of the extension's length.
class TExtEntries {
public:
    explicit TExtEntries(std::string_view list) : FList(list)
    {
        while (!list.empty()) {
            const size_t p = list.find(';');
            if (p != 0) FEntries.push_back(list.substr(0, p));
            if (p == std::string_view::npos) break;
            list.remove_prefix(p + 1);
        }
    }
    bool Is(std::string_view list) const { return list.data() == FList.data() && list.size() == FList.size(); }
    bool Holds(std::string_view ext) const
    {
        for (const std::string_view entry : FEntries)
            if (entry.size() == ext.size() && SameTextAscii(entry, ext)) return true;
        return false;
    }

private:
    std::string_view FList;
    std::vector<std::string_view> FEntries;
};

// Made on first use: the rules may be called while other files' objects are made.
const std::vector<TExtEntries>& KnownLists()
{
    static const std::vector<TExtEntries> lists = {
        TExtEntries(kHtmlExts),    TExtEntries(kDynamicExts), TExtEntries(kStaticExts),   TExtEntries(kImageExts),
        TExtEntries(kProgramExts), TExtEntries(kArchiveExts), TExtEntries(kDocumentExts), TExtEntries(kHtmlPageExts),
    };
    return lists;
}

// Whether Ext (as ExtOf gives it) is an entry of List. Only an entry of Ext's
// length is compared: most entries are passed over by their length alone.
bool ExtIn(std::string_view ext, std::string_view list)
{
    if (ext.empty()) return false;
    for (const TExtEntries& known : KnownLists())
        if (known.Is(list)) return known.Holds(ext);
    while (!list.empty()) {
        const size_t p = list.find(';');
        const size_t length = p == std::string_view::npos ? list.size() : p;
        if (length == ext.size() && SameTextAscii(list.substr(0, length), ext)) return true;
        if (p == std::string_view::npos) break;
        list.remove_prefix(p + 1);
    }
    return false;
}

// The two lists that take every name with a query, known by their text (the
// callers hand the exported pointers, whose text is the same).
bool TakesEveryQuery(std::string_view list)
{
    return list.data() == kHtmlExts.data() || list.data() == kDynamicExts.data() || list == kHtmlExts ||
           list == kDynamicExts;
}

} // namespace

bool ExtInList(std::string_view name, std::string_view list)
{
    if (name.find('?') != std::string_view::npos && TakesEveryQuery(list)) return true;
    return ExtIn(ExtOf(name), list);
}

namespace {

// UnescapeUrl of s, with the marks moved to the same places in the result.
// Each mark stands right after a "\" (a "/" of the URL), which no escape
// holds, so the pieces decode apart as they would together.
void UnescapeMarked(std::string& s, TMarks& marks)
{
    if (s.find('%') == std::string::npos) return;
    if (marks.empty()) {
        s = UnescapeUrl(s);
        return;
    }
    std::string out;
    size_t from = 0;
    for (size_t& mark : marks) {
        out += UnescapeUrl(s.substr(from, mark - from));
        from = mark;
        mark = out.size();
    }
    out += UnescapeUrl(s.substr(from));
    s.swap(out);
}

} // namespace

TUrlParts SplitUrl(const std::string& Url)
{
    TUrlParts r;
    const std::string_view t1 = TrimBlanksView(Url);
    std::string_view t(t1);

    const TUrlAuthority authority = ReadAuthority(t);
    if (authority.IsHttp) {
        t.remove_prefix(kHttpLen);
        r.Host = std::string(authority.Host);
        r.Port = authority.HasPort ? std::string(authority.Port) : std::string("80");
    }

    // Where the URL path's own dot segments begin in Dir, and whether the
    // path's last segment (the file name before a query) is one: only these
    // climb or vanish. A level that reads as a dot level for any other reason
    // (it comes from the query, or from splitting a segment at a bad file
    // character) is a name.
    TMarks dotSegments;
    bool nameIsDotSegment = false;
    const size_t slash = t.find('/');
    std::string_view name;
    if (slash != std::string_view::npos) {
        t.remove_prefix(slash + 1);
        const size_t queryAt = t.find_first_of("?#");
        const size_t last = t.rfind('/');
        const size_t pathEnd = queryAt == std::string_view::npos ? t.size() : queryAt;
        if (last != std::string_view::npos) {
            // Every "/" of the path ends one level: the text before the last
            // one becomes Dir with each "/" turned into "\".
            r.Dir.assign(t.substr(0, last + 1));
            for (size_t from = 0; from < pathEnd && from <= last;) {
                const size_t end = t.find('/', from);
                if (IsDotSegment(t.substr(from, std::min(end, pathEnd) - from))) dotSegments.push_back(from);
                from = end + 1;
            }
            for (char& c : r.Dir) {
                if (c == '/') c = '\\';
            }
            name = t.substr(last + 1);
            nameIsDotSegment = pathEnd > last && IsDotSegment(t.substr(last + 1, pathEnd - (last + 1)));
        } else {
            name = t;
            nameIsDotSegment = IsDotSegment(t.substr(0, pathEnd));
        }
    }

    // A style sheet, a script or another static file behind a query keeps the
    // extension of its path, whatever dots the query holds, so that it opens
    // as its type; an HTML page's name opens as a page either way.
    const size_t query = t1.find('?');
    const std::string_view pathExt = query == std::string::npos ? std::string_view() : ExtOf(t1.substr(0, query));
    const bool staticBehindQuery =
        query != std::string::npos && ExtIn(pathExt, kStaticExts) && !ExtIn(pathExt, kHtmlPageExts);
    // ExtInList(t1, ...) of the static and the dynamic list, the extension read once.
    const std::string_view ext = ExtOf(t1);
    const bool staticExt = ExtIn(ext, kStaticExts);
    std::string_view keepExt;
    if (name.empty()) {
        r.FileName = "index.html";
        if (staticBehindQuery)
            keepExt = pathExt;
        else if (staticExt && query != std::string::npos)
            keepExt = ext;
    } else {
        r.FileName = std::string(name);
        if (staticBehindQuery)
            keepExt = pathExt;
        else if ((query != std::string::npos || ExtIn(ext, kDynamicExts)) && !staticExt)
            r.FileName += ".html";
        else if (staticExt && query != std::string::npos)
            keepExt = ext;
    }

    if (r.FileName.find('%') != std::string::npos) r.FileName = UnescapeUrl(r.FileName);
    UnescapeMarked(r.Dir, dotSegments);
    CleanControlBytes(r.FileName);
    CleanControlBytes(r.Dir);

    TMarks none;
    ToLevels(r.FileName, none);
    ToLevels(r.Dir, dotSegments);

    const size_t lastSep = r.FileName.rfind('\\');
    if (lastSep != std::string::npos) {
        // A last segment that is a dot segment before its query ("..?x")
        // gives the first level of the name.
        if (nameIsDotSegment) dotSegments.push_back(r.Dir.size());
        r.Dir.append(r.FileName, 0, lastSep + 1);
        r.FileName.erase(0, lastSep + 1);
    }

    if (!keepExt.empty() && keepExt.find_first_of("\\/") == std::string_view::npos &&
        !EndsTextAscii(r.FileName, keepExt))
        r.FileName += keepExt;

    // Containment: dot segments of the path are resolved inside the host's
    // folder, and a last segment that is one names that folder's index page;
    // other levels that read as dot levels become ordinary names.
    TDotKind fileDot = DotKindOf(r.FileName);
    if (fileDot != TDotKind::None && !(nameIsDotSegment && lastSep == std::string::npos)) {
        r.FileName = std::string(kQueryDotPrefix) + r.FileName;
        fileDot = TDotKind::None;
    }
    ResolveDotLevels(r.Dir, fileDot, dotSegments);
    if (fileDot != TDotKind::None) r.FileName = "index.html";
    if (!HostIsUsable(r.Host)) r.Host = std::string(kNoHostFolder);
    return r;
}

int FileKind(const std::string& Name)
{
    if (ExtInList(Name, kHtmlExts)) return 0;
    if (ExtInList(Name, kImageExts)) return 1;
    if (ExtInList(Name, kProgramExts)) return 2;
    if (ExtInList(Name, kArchiveExts)) return 3;
    if (ExtInList(Name, kDocumentExts)) return 4;
    return -1;
}

int HexDigitValue(char C)
{
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

std::string UnescapeUrl(const std::string& S)
{
    std::string out;
    out.reserve(S.size());
    for (size_t i = 0; i < S.size(); ++i) {
        if (S[i] == '%' && i + 2 < S.size() && HexDigitValue(S[i + 1]) >= 0 && HexDigitValue(S[i + 2]) >= 0) {
            out += static_cast<char>(16 * HexDigitValue(S[i + 1]) + HexDigitValue(S[i + 2]));
            i += 2;
        } else {
            // A "%" without two hexadecimal digits stays as it is.
            out += S[i];
        }
    }
    return out;
}

void ForceDirs(const std::string& Path)
{
    // A folder that cannot be made is passed over: the write of the file that
    // follows fails and says so.
    for (size_t p = Path.find('\\'); p != std::string::npos; p = Path.find('\\', p + 1)) {
        const std::string prefix = Path.substr(0, p + 1);
        if (!DirectoryExists(prefix)) (void)CreateDir(prefix);
    }
    if (!Path.empty() && !DirectoryExists(Path)) (void)CreateDir(Path);
}

std::string LocalFileOf(const std::string& SaveDir, const std::string& Url)
{
    return ItemFilesOf(SaveDir, Url).File;
}

void ResolveRootPath(const std::string& Link, const std::string& Base, std::string& R)
{
    const std::string b = TrimBlanks(Base);
    if (!IsHttp(b)) {
        R.clear();
        return;
    }
    const std::string_view rest = std::string_view(b).substr(kHttpLen);
    std::string r;
    r.reserve(kHttpLen + rest.size() + Link.size());
    r += kHttp;
    r += rest.substr(0, rest.find('/'));
    r += Link;
    R.swap(r);
}

void ResolveRelativePath(const std::string& Link, const std::string& Base, std::string& R)
{
    if (!IsHttp(Base)) {
        R = Link;
        return;
    }
    const std::string_view b = std::string_view(Base).substr(kHttpLen);
    std::string_view hostPart;
    std::string_view dir;
    bool fromBase = false;
    const size_t slash = b.find('/');
    if (slash != std::string_view::npos) {
        hostPart = b.substr(0, slash);
        dir = b.substr(slash);
        dir = dir.substr(0, dir.rfind('/'));
    } else {
        fromBase = true;
    }

    std::string_view link(Link);
    if (link.substr(0, 2) == "./") link.remove_prefix(2);
    const auto up = [&dir](std::string_view& l, std::string_view step) {
        while (l.substr(0, 3) == step) {
            l.remove_prefix(3);
            const size_t p = dir.rfind('/');
            dir = p == std::string_view::npos ? std::string_view() : dir.substr(0, p);
        }
    };
    up(link, "../");
    up(link, "..\\");

    std::string r;
    r.reserve(Base.size() + Link.size() + 1);
    if (fromBase) {
        r += Base;
    } else {
        r += kHttp;
        r += hostPart;
    }
    r += dir;
    // Backslashes of the link separate further levels.
    for (size_t p = link.find('\\'); p != std::string_view::npos; p = link.find('\\')) {
        r += '/';
        r += link.substr(0, p);
        link.remove_prefix(p + 1);
    }
    r += '/';
    r += link;
    R.swap(r);
}

std::string EscapeSpaces(const std::string& S)
{
    std::string out;
    out.reserve(S.size());
    for (char c : S) {
        if (c == ' ')
            out += HexEscape(static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

std::string HexEscape(unsigned char B)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string{'%', kDigits[B >> 4], kDigits[B & 15]};
}

namespace {

// Control bytes of the path and query (a tab, a lone CR or LF, 0x01, 0x7F)
// become escapes as spaces do: the HTTP layer sends none, so an address that
// kept one would be an item that always fails. Those of the host are left to
// the host test, which refuses them.
void EscapeControlBytes(std::string& a)
{
    size_t from = 0;
    if (IsHttp(a)) {
        from = a.find('/', kHttpLen);
        if (from == std::string::npos) return;
    }
    size_t at = from;
    while (at < a.size() && !IsControlByte(a[at])) ++at;
    if (at == a.size()) return;
    std::string out = a.substr(0, at);
    for (; at < a.size(); ++at) {
        if (IsControlByte(a[at]))
            out += HexEscape(static_cast<unsigned char>(a[at]));
        else
            out += a[at];
    }
    a.swap(out);
}

} // namespace

bool NormalizeLink(const std::string& Link, const std::string& Base, std::string& Abs)
{
    std::string a;
    if (!Link.empty()) {
        std::string replaced;
        if (Link.find("&amp;") != std::string::npos) replaced = ReplaceAll(Link, "&amp;", "&");
        const std::string& l = replaced.empty() ? Link : replaced;
        // The form is decided on the link as written, before "&amp;" is replaced.
        if (Link[0] == '/')
            ResolveRootPath(l, Base, a);
        else if (IsHttp(Link))
            a = l;
        else if (Link.find(':') == std::string::npos && Link[0] != '#')
            ResolveRelativePath(l, Base, a);
    }
    if (!a.empty() && (IsBlankByte(a.front()) || IsBlankByte(a.back()))) a = TrimBlanks(a);
    if (a.find("\r\n") != std::string::npos) a = ReplaceAll(a, "\r\n", "");
    if (a.find(' ') != std::string::npos) a = EscapeSpaces(a);
    EscapeControlBytes(a);
    // An address whose host the HTTP client would read differently from the
    // local path rule ("user@host", an empty or odd authority) is never fetched.
    if (IsHttp(a) && !HostIsPlain(a)) a.clear();
    Abs.swap(a);
    return !Abs.empty();
}

namespace {

// A file or folder name as a relative URL names it: the saved name is decoded
// bytes, so "%", blanks, "?" and bytes 0x80-0xFF are escaped for the browser
// to open exactly that file. A "#" stays only where the target carries a
// fragment, which lands inside the names; otherwise it came from "%23".
void AppendLinkText(std::string& out, std::string_view name, bool keepHash)
{
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // "'" too: the link may stand in a single-quoted attribute; "&" (of a
        // query's dot level) so that it never reads as a character reference.
        if (c == '%' || c == ' ' || c == '?' || c == '\'' || c == '&' || u >= 0x80 || (c == '#' && !keepHash))
            out += HexEscape(u);
        else
            out += c;
    }
}

} // namespace

void MakeLocalLink(const std::string& Target, const std::string& Page, std::string& Rel)
{
    if (!IsHttp(Target)) {
        Rel = Target;
        return;
    }
    MakeLocalLink(Target, SplitUrl(Page), Rel);
}

void MakeLocalLink(const std::string& Target, const TUrlParts& page, std::string& Rel)
{
    if (!IsHttp(Target)) {
        Rel = Target;
        return;
    }
    MakeLocalLink(Target, SplitUrl(Target), page, Rel);
}

void MakeLocalLink(const std::string& Target, const TUrlParts& target, const TUrlParts& page, std::string& Rel)
{
    if (!IsHttp(Target)) {
        Rel = Target;
        return;
    }
    // An empty level ("a\\b") has no folder on disk: the link counts only the
    // folders there are, so it leads to the same file whether the page was
    // opened from the disk or reached by another link, and never climbs
    // above the save folder.
    TFolderWalk pageDir{page.Dir};
    TFolderWalk targetDir{target.Dir};
    const bool keepHash = Target.find('#') != std::string::npos;

    std::string rel;
    rel.reserve(Target.size() + 3 * page.Dir.size() / 2 + 8);
    std::string_view pageLevel, targetLevel;
    bool pageMore = pageDir.Next(pageLevel);
    bool targetMore = targetDir.Next(targetLevel);
    if (page.Host == target.Host) {
        // Past the folders both paths share.
        while (pageMore && targetMore && pageLevel == targetLevel) {
            pageMore = pageDir.Next(pageLevel);
            targetMore = targetDir.Next(targetLevel);
        }
        for (; pageMore; pageMore = pageDir.Next(pageLevel)) rel += "../";
    } else {
        // Up from the page's folder and its host's folder to the save folder.
        for (; pageMore; pageMore = pageDir.Next(pageLevel)) rel += "../";
        rel += "../";
        AppendLinkText(rel, target.Host, false);
        rel += '/';
    }
    for (; targetMore; targetMore = targetDir.Next(targetLevel)) {
        AppendLinkText(rel, targetLevel, keepHash);
        rel += '/';
    }
    AppendLinkText(rel, target.FileName, keepHash);
    Rel.swap(rel);
}

namespace {

// HostOf and DomainOf as views into their argument.
std::string_view HostView(std::string_view url)
{
    return ReadAuthority(TrimBlanksView(url)).Host;
}

std::string_view DomainView(std::string_view host)
{
    const std::string_view h = TrimBlanksView(host);
    const size_t dot = h.find('.');
    return dot == std::string_view::npos ? std::string_view() : h.substr(dot + 1);
}

} // namespace

std::string HostOf(const std::string& Url)
{
    return std::string(HostView(Url));
}

bool SameHost(const std::string& A, const std::string& B)
{
    return HostView(A) == HostView(B);
}

std::string DomainOf(const std::string& Host)
{
    return std::string(DomainView(Host));
}

bool SameSite(const std::string& Url, const std::string& StartUrl)
{
    const std::string_view host = HostView(Url);
    const std::string_view start = HostView(StartUrl);
    if (host.empty()) return false;
    if (SameTextAscii(host, start)) return true;
    // An address has no site beyond itself.
    if (HostIsNumeric(host) || HostIsNumeric(start)) return false;
    const std::string_view d = DomainView(host);
    const std::string_view s = DomainView(start);
    if (d.empty() || s.empty()) return false;
    if (d.size() == s.size()) return SameTextAscii(d, s);
    const std::string_view shorter = d.size() < s.size() ? d : s;
    const std::string_view longer = d.size() < s.size() ? s : d;
    return longer.find(shorter) != std::string_view::npos;
}

bool InStartDir(const std::string& Url, const std::string& StartUrl)
{
    if (!SameHost(Url, StartUrl)) return false;
    const std::string dir = SplitUrl(Url).Dir;
    const std::string startDir = SplitUrl(StartUrl).Dir;
    return dir.starts_with(startDir);
}
