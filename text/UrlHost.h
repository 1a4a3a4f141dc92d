#pragma once
// The one reading of an "http://" URL's host and port, shared by the URL
// rules, the cookies and the HTTP client, so that an address the rules accept
// is the address the client contacts, and one it refuses is never contacted.
#include <string_view>

// The authority parts of Url, no blanks trimmed.
struct TUrlAuthority {
    bool IsHttp = false;    // Url begins with "http://" in any letter case
    std::string_view Host;  // after "http://" up to the first "/", cut before the first ":"
    bool HasPort = false;   // a ":" follows the host
    std::string_view Port;  // the text after that ":" (may be empty)
};
TUrlAuthority ReadAuthority(std::string_view Url);

// Whether Url begins with "http://" in any letter case (the one test of the
// scheme; asked for every link and every request).
inline bool StartsWithHttp(std::string_view Url)
{
    // Or-ing 0x20 matches a letter's two cases and nothing else.
    return Url.size() >= 7 && (Url[0] | 0x20) == 'h' && (Url[1] | 0x20) == 't' && (Url[2] | 0x20) == 't' &&
           (Url[3] | 0x20) == 'p' && Url[4] == ':' && Url[5] == '/' && Url[6] == '/';
}

// Why the authority of Url is not plain, or nullptr when it is. A plain
// authority is a host and an optional ":port" (1 to 5 decimal digits, at most
// 65535), nothing else (no "@", no "?", no "\"). The host is either a name of
// dot-separated labels of ASCII letters, digits and "-" (no empty label, 63
// bytes a label, 253 in all) whose last label is not a number, or an IPv4
// address in its canonical dotted form (four decimal parts 0-255 without
// leading zeros). Every other numeric form (127.1, 2130706433, 0x7f.1, octal
// parts) is refused, because resolvers read it as another address than its
// text says.
const char* HostRefusal(std::string_view Url);
bool HostIsPlain(std::string_view Url);

// Whether Host reads as an IPv4 address: its last label is a decimal number or
// a "0x" hexadecimal one ("0x" alone included).
bool HostIsNumeric(std::string_view Host);
