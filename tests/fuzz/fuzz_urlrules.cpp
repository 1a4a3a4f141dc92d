// The URL rules on hostile links and bases: the input is a link and a base
// separated by the first NUL (or, without one, the first newline). Whatever
// they hold, every local path that SplitUrl gives stays inside save folder +
// host, and every relative link that MakeLocalLink writes, followed from the
// page's folder on disk, stays inside the save folder and names the target's file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/StrLib.h"
#include "task/UrlLib.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

bool IsControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// A name the file system reads as "." or ".." (trailing dots and blanks dropped).
bool IsDotName(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s) {
        if (c != '.' && c != ' ') return false;
    }
    return true;
}

bool HasControl(std::string_view s)
{
    for (char c : s) {
        if (IsControl(c)) return true;
    }
    return false;
}

std::vector<std::string> Split(std::string_view s, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t p = s.find(sep, from);
        parts.emplace_back(s.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
        if (p == std::string_view::npos) break;
        from = p + 1;
    }
    return parts;
}

void CheckParts(const TUrlParts& p)
{
    Check(!p.Host.empty() && !IsDotName(p.Host) && !HasControl(p.Host));
    Check(p.Host.find_first_of("\\/") == std::string::npos);

    Check(p.Dir.empty() || p.Dir.back() == '\\');
    Check(p.Dir.find('/') == std::string::npos && !HasControl(p.Dir));
    if (!p.Dir.empty()) {
        std::vector<std::string> levels = Split(p.Dir, '\\');
        levels.pop_back(); // the text after the last "\" is empty
        for (const std::string& level : levels) Check(!IsDotName(level));
    }

    Check(p.FileName.find_first_of("\\/") == std::string::npos);
    Check(!IsDotName(p.FileName) && !HasControl(p.FileName));
}

// The levels of a local path below the save folder, empty levels dropped
// (the file system reads "a\\b" as a\b).
std::vector<std::string> LocalLevels(const TUrlParts& p)
{
    std::vector<std::string> levels{p.Host};
    for (std::string& level : Split(p.Dir, '\\')) {
        if (!level.empty()) levels.push_back(std::move(level));
    }
    levels.push_back(p.FileName);
    return levels;
}

void CheckLocalLink(const std::string& target, const std::string& page)
{
    std::string rel;
    MakeLocalLink(target, page, rel);
    if (!StartsTextAscii(target, "http://")) {
        Check(rel == target);
        return;
    }
    Check(rel.empty() || rel[0] != '/');
    Check(rel.find_first_of("\\&") == std::string::npos && !HasControl(rel));
    const size_t colon = rel.find(':');
    Check(colon == std::string::npos || rel.find('/') < colon);

    // An empty level has no folder on disk, and a link holds none: it leads
    // to the same file whether the browser opened the page from the disk or
    // came to it by another link. Only a link to a folder ends in "/".
    std::vector<std::string> segments = Split(rel, '/');
    for (size_t i = 0; i + 1 < segments.size(); ++i) Check(!segments[i].empty());

    // Follow the link as a browser does, from the page's folder on disk.
    const TUrlParts from = SplitUrl(page);
    std::vector<std::string> stack{from.Host};
    for (std::string& level : Split(from.Dir, '\\')) {
        if (!level.empty()) stack.push_back(std::move(level));
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& seg = segments[i];
        const bool last = i + 1 == segments.size();
        if (seg == "..") {
            Check(!stack.empty()); // never above the save folder
            stack.pop_back();
        } else if (seg == "." && !last) {
            continue;
        } else {
            stack.push_back(UnescapeUrl(seg));
        }
    }
    Check(!stack.empty());

    // The link names the target's own file, unless a "#" in a name makes the
    // rest of it a fragment.
    const TUrlParts to = SplitUrl(target);
    if ((to.Host + to.Dir + to.FileName).find('#') != std::string::npos) return;
    std::vector<std::string> reached;
    for (size_t i = 0; i + 1 < stack.size(); ++i) {
        if (!stack[i].empty()) reached.push_back(stack[i]);
    }
    reached.push_back(stack.back());
    Check(reached == LocalLevels(to));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t sep = input.find('\0');
    if (sep == std::string::npos) sep = input.find('\n');
    const std::string link = input.substr(0, sep);
    const std::string base = sep == std::string::npos ? std::string("http://www.h.com/a/b/page.htm") : input.substr(sep + 1);

    CheckParts(SplitUrl(link));
    CheckParts(SplitUrl(base));

    std::string abs;
    if (NormalizeLink(link, base, abs)) {
        Check(!abs.empty());
        if (StartsTextAscii(abs, "http://")) Check(HostIsPlain(abs));
        CheckParts(SplitUrl(abs));
        CheckLocalLink(abs, base);
    } else {
        Check(abs.empty());
    }
    CheckLocalLink(link, base);
    CheckLocalLink(base, link);
    return 0;
}
