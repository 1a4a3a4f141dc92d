// The script link engine on a hostile page or script file: registration,
// attribute expressions, the call-site passes and the variable rewrites.
// Input: a first byte that chooses a page (even) or a script file (odd),
// then the text; its lines that read as link expressions are evaluated as
// the link scanner would hand them over. Every input ends, the text stays
// within its growth cap, the tables within their limits, and every collected
// address is an absolute "http://" URL on the start host without a fragment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parse/JavaUnit.h"
#include "text/StrLib.h"
#include "task/Task.h"
#include "task/UrlLib.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

const std::string Start = "http://www.h.com/";
const std::string Base = "http://www.h.com/a/b/page.htm";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool ScriptFile = (data[0] & 1) != 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cap = 4 * text.size() + kGrowthAllowance;

    TTask task;
    TTaskItem item = ZeroItem();
    item.Url.Set(Start);
    task.AddUrl(item);
    item.Url.Set("http://www.h.com/a/known.html");
    const int32_t known = task.AddUrl(item);
    if (known >= 0) task.SetRedirect(known, "http://www.h.com/c/final.html");

    TJsClass js;
    js.StartUrl = Start;
    js.BaseUrl = Base;
    js.Stream = &text;
    js.CurTask = &task;
    js.Admits = [](const std::string& Url) { return Url.find("refused") == std::string::npos; };
    js.Clear();
    js.ParseVars(text);

    // Lines that hold an expression, as the scanner's attribute values.
    std::string_view rest = text;
    for (int n = 0; n < 32 && !rest.empty(); ++n) {
        const size_t eol = rest.find('\n');
        const std::string line(rest.substr(0, eol));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (!IsLinkExpression(line)) continue;
        TFunctionRecord rec;
        rec.Expr = line;
        if (js.EvalLinkExpression(rec)) js.AddFunction(rec, true);
    }

    std::string name;
    if (ScriptFile) {
        std::string t = text;
        js.ParseScriptFunctions(t, t, "window.open", name);
        js.ParseScriptFunctions(t, t, "document.location", name);
        if (t != text) text = t;
    } else {
        js.ParsePageScripts("window.open", name);
        js.ParsePageScripts("document.location", name);
    }
    Check(text.size() <= cap);
    TLinkList links;
    js.ResolveAll(links);
    Check(text.size() <= cap);
    Check(js.Functions.size() <= kMaxFunctions);
    Check(js.Vars.size() <= kMaxVars);
    for (const std::string& url : links) {
        Check(StartsTextAscii(url, "http://")); // the scheme keeps the letter case it was written in
        Check(SameHost(url, Start));
        Check(url.find('#') == std::string::npos);
    }
    return 0;
}
