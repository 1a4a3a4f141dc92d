#pragma once
// The script link engine: follows the links that a page's scripts build
// ("var" declarations, functions that hand a link to "window.open" or
// "document.location", attribute expressions with "+" or "{$name}") and
// rewrites them to relative local links.
//
// Used by the parse thread alone; takes no lock. Per page the page parse sets
// StartUrl, BaseUrl, Stream and CurTask, then calls Clear, ParseVars, lets the
// link scanner call EvalLinkExpression / AddFunction, calls
// ParseScriptFunctions (script files) or ParsePageScripts (pages) for
// "window.open" and then "document.location", and ends with ResolveAll.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "parse/JsExpr.h"
#include "parse/LinkList.h"

class TTask;

// Registered records kept per page; AddFunction refuses more.
inline constexpr size_t kMaxFunctions = 1024;
// Functions that ResolveAll follows for one record through calls that pass
// its parameters on; chains in real pages are a few steps long.
inline constexpr size_t kMaxChainSteps = 32;
// Bytes that the engine may examine per page byte, on top of kWorkFloor: the
// call-site passes stop early on a page that would take more (nested or
// unclosed calls repeated over megabytes), so every page ends in linear time.
inline constexpr int64_t kWorkPerByte = 64;
inline constexpr int64_t kWorkFloor = 16 * 1024 * 1024;
// The engine's rewrites never let the page text outgrow four times its size
// at Clear plus this; a rewrite that would is not made.
inline constexpr size_t kGrowthAllowance = 1024 * 1024;

class TJsClass {
public:
    TJsClass() = default;

    // Final URL of the task's first item; script-built links must lie on its host.
    std::string StartUrl;
    // Base of the page's relative links, and the local file relative links start from.
    std::string BaseUrl;
    // The text of the page or script file being parsed; not owned. Rewrites
    // replace it whole.
    std::string* Stream = nullptr;
    // The current task, for known addresses and their final URLs; may be null.
    TTask* CurTask = nullptr;
    // Optional: whether a new script-built address (one the task does not hold)
    // will be admitted as an item. When it says no, the call site gets the
    // absolute URL instead of a local link to a file that will never exist.
    std::function<bool(const std::string& Url)> Admits;
    // Registered records, in order of registration.
    TFunctionList Functions;
    // The page's top-level "var" declarations, in page order.
    TVarList Vars;

    // Empties the tables (StartUrl, BaseUrl, Stream, CurTask and Admits stay) and
    // starts the page's work and growth limits from the current text's size.
    void Clear();
    // Appends a copy of R unless R's Expr is not empty and already registered.
    void AddFunction(const TFunctionRecord& R, bool Replaced);
    // Index into Vars of the first variable named Name (ASCII case folded), or -1.
    int FindVar(std::string_view Name) const;
    // Collects the "var" declarations of S that stand outside function bodies.
    void ParseVars(const std::string& S);
    // Parts of Expr (cut in place) bound to Vars and Paras; the rebuilt
    // expression, or empty when a name is left unbound.
    std::string BindExpression(std::string& Expr, TParaRecordArray& Parts, const TParas& Paras);
    // Registers the functions of Data that hand a link to CallName and rewrites
    // their link expressions; NewData may be the same object as Data.
    void ParseScriptFunctions(const std::string& Data, std::string& NewData, const std::string& CallName,
                              std::string& FuncName);
    // The same for the script blocks of the page text in Stream.
    void ParsePageScripts(const std::string& CallName, std::string& FuncName);

    // True: the expression uses parameters of the function now in F.Name;
    // false: F.NewExpr is the link, or empty.
    bool EvalLinkExpression(TFunctionRecord& F);
    // The link from literals and variables, or empty; F.NewExpr := the rebuilt expression.
    std::string EvalWithVars(TFunctionRecord& F);
    // Finds a function of S whose parameters cover F's names.
    bool FindDefiningFunction(const std::string& S, TFunctionRecord& F);

    // Collects and rewrites the links of every registered record's call sites
    // into Links, then writes changed "var" declarations into the page text.
    void ResolveAll(TLinkList& Links);
    bool RewriteCallSites(TLinkList& Links, TFunctionRecord& F);
    bool ResolveCallSites(TLinkList& Links, TFunctionRecord& F);
    void ApplyVarRewrites();

    // Whether a limit (work, growth, table size) cut the engine's work on this
    // page short since Clear; the page parse may log it.
    bool LimitReached() const { return FLimitReached; }

private:
    const std::string& Text() const;
    void SetText(std::string NewText);
    // Charges Bytes of examined text; false once the page's work budget is spent.
    bool Charge(size_t Bytes);
    bool Spent() const { return FWorkLeft < 0; }
    bool GrowthAllowed(size_t NewSize);
    // Collects V as the call-site passes do; Local (when wanted) gets the local link.
    bool CollectLink(TLinkList& Links, const std::string& V, std::string* Local);

    // The function headers of a page text, as FindDefiningFunction tries them.
    struct THeader {
        bool Ok = false;
        std::string Name;
        std::shared_ptr<const TParas> Paras;
    };
    struct THeaderCache;
    const THeaderCache& HeadersOf(const std::string& S);

    int64_t FWorkLeft = kWorkFloor;
    size_t FMaxText = kGrowthAllowance;
    bool FLimitReached = false;
    // Expressions this engine has rewritten in the text: a later pass that
    // meets one does not take it for an online link again.
    std::unordered_set<std::string> FWritten;
    std::shared_ptr<THeaderCache> FHeaders;
    // Lower-cased variable name -> first index; rebuilt when Vars changes size.
    mutable std::unordered_map<std::string, int> FVarIndex;
    mutable size_t FVarIndexed = 0;
};

// The one engine instance, made by the main window at its creation.
extern std::unique_ptr<TJsClass> JsClass;
