/*
 * Checks how a task files addresses in a folder tree kept inside its item table, and that the two
 * lookups agree. Additions create the missing host and directory nodes and link items to parents
 * and siblings by index, with -1 for no link. FindUrl is then held against FindUrlInTree for
 * present, absent, repeated and cut addresses. FindOrAddUrl joins search and addition, and the
 * last case runs it from several threads at once.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "task/UrlLib.h"
#include "tests/task/TaskFixtures.h"

namespace {

// Name, IsUrl, Parent, NextSibling, PrevSibling, FirstChild, LastChild of one item.
struct TTreeRow {
    std::string name;
    int32_t isUrl, parent, next, prev, first, last;
    bool operator==(const TTreeRow&) const = default;
};

// The test macros print a failed row through this operator. It has to stand in the namespace of
// TTreeRow, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const TTreeRow& r)
{
    return os << "{" << r.name << " url=" << r.isUrl << " parent=" << r.parent << " next=" << r.next
              << " prev=" << r.prev << " first=" << r.first << " last=" << r.last << "}";
}

TTreeRow RowOf(const TTask& t, int32_t i)
{
    const TTaskItem it = t.GetItem(i);
    return {it.Url.Get(), it.IsUrl, it.Parent, it.NextSibling, it.PrevSibling, it.FirstChild, it.LastChild};
}

} // namespace

TEST(TaskTree, FirstAdditionsBuildTheTree)
{
    TTask t;
    EXPECT_EQ(t.FindUrl("http://h/a/b/c.htm"), -1);
    // An address is stored before the nodes it needs: it takes 0, then the root, h, a and b take 1
    // to 4. The second address finds h and a in place and takes only slot 5. The children of a are
    // thus a node and an address in one list, in order of addition.
    EXPECT_EQ(Add(t, "http://h/a/b/c.htm"), 0);
    EXPECT_EQ(t.GetCount(), 5);
    EXPECT_EQ(Add(t, "http://h/a/d.htm"), 5);
    const TTreeRow expected[] = {
        {"http://h/a/b/c.htm", 1, 4, -1, -1, -1, -1},
        {"", 0, 0, -1, -1, 2, 2}, // the root, in no list
        {"h", 0, 1, -1, -1, 3, 3},
        {"a", 0, 2, -1, -1, 4, 5},
        {"b", 0, 3, 5, -1, 0, 0},
        {"http://h/a/d.htm", 1, 3, -1, 4, -1, -1},
    };
    ASSERT_EQ(t.GetCount(), 6);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(RowOf(t, i), expected[i]) << i;
    // Nodes carry zeros in the fields they do not use.
    EXPECT_EQ(+t.GetItem(3).RedirectTo, 0);
    EXPECT_EQ(+t.GetItem(3).Status, 0);
    EXPECT_EQ(+t.GetItem(5).RedirectTo, -1);
}

TEST(TaskTree, FindUrlComparesExactBytes)
{
    TTask t;
    Add(t, "http://h/a/b/c.htm");
    Add(t, "http://h/a/d.htm");
    struct Case {
        const char* url;
        int32_t found;
    } cases[] = {
        {"http://h/a/d.htm", 5},
        {"http://h/a/b/c.htm", 0},
        {"http://H/a/d.htm", -1},      // another host node would be needed
        {"http://h:8080/a/d.htm", -1}, // same nodes, other text
        {"http://h/a/D.htm", -1},
        {" http://h/a/d.htm", -1},
        {"http://h/a/d.htm#x", -1},
        {"http://h/a/", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.FindUrl(c.url), c.found) << c.url;
        EXPECT_EQ(t.FindUrlInTree(c.url), c.found) << c.url;
    }
}

TEST(TaskTree, AddressWithoutHttpIsFiledUnderItsHostFolder)
{
    TTask t;
    Add(t, "http://h/x.htm");
    // The text after the first "/" gives the levels: "a" below the host folder.
    const int32_t i = Add(t, "mailto:x/a/y.htm");
    const int32_t dirNode = t.GetItem(i).Parent;
    const int32_t hostNode = t.GetItem(dirNode).Parent;
    EXPECT_EQ(t.GetUrl(dirNode), "a");
    EXPECT_EQ(t.GetUrl(hostNode), SplitUrl("mailto:x/a/y.htm").Host);
    EXPECT_EQ(+t.GetItem(hostNode).Parent, 1);
    EXPECT_EQ(t.FindUrl("mailto:x/a/y.htm"), i);
}

TEST(TaskTree, LongAddressIsCutAndNotFoundAgain)
{
    TTask t;
    const std::string url = "http://h/d/" + std::string(150, 'p') + ".htm";
    // The address has 165 bytes and the item keeps 127. A search compares the whole text it is
    // given, so the full address matches nothing.
    const int32_t first = Add(t, url);
    EXPECT_EQ(t.GetUrl(first), url.substr(0, 127));
    EXPECT_EQ(t.FindUrl(url), -1);
    EXPECT_EQ(t.FindUrlInTree(url), -1);
    // So each page that links it adds it again.
    const int32_t second = Add(t, url);
    EXPECT_NE(second, first);
    // A record holds the cut text only, and that text is an item already.
    bool added = true;
    EXPECT_EQ(t.FindOrAddUrl(NewItem(url), &added), first);
    EXPECT_FALSE(added);
    // The stored (cut) text is found: the first item that holds it.
    EXPECT_EQ(t.FindUrl(url.substr(0, 127)), first);
    EXPECT_EQ(t.FindUrlInTree(url.substr(0, 127)), first);
}

TEST(TaskTree, SameAddressTwiceFindsTheFirst)
{
    TTask t;
    const int32_t a = Add(t, "http://h/p/x.htm");
    const int32_t b = Add(t, "http://h/p/x.htm");
    // Adding does not look for an earlier item, so one address can stand twice under the same
    // parent; FindOrAddUrl below looks first.
    EXPECT_NE(a, b);
    EXPECT_EQ(+t.GetItem(a).Parent, +t.GetItem(b).Parent);
    EXPECT_EQ(+t.GetItem(a).NextSibling, b);
    EXPECT_EQ(t.FindUrl("http://h/p/x.htm"), a);

    bool added = true;
    const int32_t count = t.GetCount();
    EXPECT_EQ(t.FindOrAddUrl(NewItem("http://h/p/x.htm"), &added), a);
    EXPECT_FALSE(added);
    EXPECT_EQ(t.GetCount(), count);
    const int32_t c = t.FindOrAddUrl(NewItem("http://h/p/y.htm", isWaiting, 2, a), &added);
    EXPECT_TRUE(added);
    EXPECT_EQ(t.FindUrl("http://h/p/y.htm"), c);
    EXPECT_EQ(t.GetLevel(c), 2);
    EXPECT_EQ(+t.GetItem(c).ReferId, a);
}

TEST(TaskTree, AddUrlSetsItsOwnFieldsWhateverTheRecordHolds)
{
    TTask t;
    Add(t, "http://h/x.htm");
    TTaskItem rec = NewItem("http://h/y.htm", isSaved);
    rec.IsUrl = 7;
    rec.RedirectTo = 3;
    rec.Parent = rec.NextSibling = rec.PrevSibling = rec.FirstChild = rec.LastChild = 12345;
    const int32_t i = t.AddUrl(rec);
    const TTreeRow row = RowOf(t, i);
    // The first address took 0 and its host node 2, so the new item has parent 2 and previous
    // sibling 0. The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(row, (TTreeRow{"http://h/y.htm", 1, 2, -1, 0, -1, -1}));
    EXPECT_EQ(+t.GetItem(i).RedirectTo, -1);
    EXPECT_EQ(t.GetStatus(i), isSaved);
}

TEST(TaskTree, IndexAnswersLikeTheTreeWalk)
{
    TTask t;
    std::vector<std::string> urls = {
        "http://h/a/b/c.htm", "http://h/a/d.htm",   "http://H/a/d.htm",         "http://h:81/a/d.htm",
        "http://h/a/d.htm",   "http://h//x.htm",    "http://h/x/?a=1",          "http://h/a/../b/y.htm",
        "mailto:someone",     "ftp://h/a/x.zip",    "http://h/%2E%2E/e.htm",    "http://h/p.asp?id=1&x=2",
        "http://g/",          "http://g",           "http://h/" + std::string(140, 'z'),
    };
    for (const auto& u : urls) Add(t, u);
    // These two join the list after the additions, so the searches must also agree on a miss.
    urls.push_back("http://none/x.htm");
    urls.push_back("http://h/a/b/");
    for (const auto& u : urls) EXPECT_EQ(t.FindUrl(u), t.FindUrlInTree(u)) << u;
}

TEST(TaskTree, ManyFilesInOneDirectoryAndSpreadOut)
{
    TTask t;
    for (int i = 0; i < 3000; ++i) {
        Add(t, "http://h/flat/" + std::to_string(i) + ".htm");
        Add(t, "http://h/d" + std::to_string(i % 37) + "/e" + std::to_string(i % 11) + "/" + std::to_string(i) + ".gif");
    }
    for (int i = 0; i < 3000; i += 97) {
        const std::string flat = "http://h/flat/" + std::to_string(i) + ".htm";
        EXPECT_EQ(t.GetUrl(t.FindUrl(flat)), flat);
        EXPECT_EQ(t.FindUrl(flat), t.FindUrlInTree(flat));
    }
    // One node per distinct directory level.
    std::set<std::string> nodes;
    for (int32_t i = 0; i < t.GetCount(); ++i) {
        // Parent index and name identify a node. A folder created twice would raise the node count
        // but not the size of the set.
        if (!t.IsUrl(i)) nodes.insert(std::to_string(t.GetItem(i).Parent) + "/" + t.GetUrl(i));
    }
    int32_t nodeCount = 0;
    for (int32_t i = 0; i < t.GetCount(); ++i) nodeCount += t.IsUrl(i) ? 0 : 1;
    EXPECT_EQ(static_cast<size_t>(nodeCount), nodes.size());
    // The root, h and flat, then 37 d folders with 11 e folders in each. 37 and 11 share no
    // factor, so the first 407 numbers already reach every pair: 3 + 37 + 407 = 447.
    EXPECT_EQ(nodeCount, 1 + 1 + 1 + 37 + 37 * 11);
}

TEST(TaskTree, ConcurrentFindOrAddMakesOneItemPerAddress)
{
    TTask t;
    Add(t, "http://h/start.htm");
    constexpr int kThreads = 8;
    constexpr int kUrls = 200;
    std::vector<std::array<int32_t, kUrls>> got(kThreads);
    std::vector<int> addedBy(kThreads, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        // k is captured by value because the loop goes on changing it while the thread runs. Each
        // thread writes only its own row of got and its own entry of addedBy, so plain integers
        // are enough.
        threads.emplace_back([&, k] {
            for (int u = 0; u < kUrls; ++u) {
                bool added = false;
                got[k][u] = t.FindOrAddUrl(NewItem("http://h/d" + std::to_string(u % 7) + "/" + std::to_string(u)),
                                           &added);
                addedBy[k] += added ? 1 : 0;
            }
        });
    }
    for (auto& th : threads) th.join();
    int added = 0;
    for (int k = 0; k < kThreads; ++k) {
        added += addedBy[k];
        for (int u = 0; u < kUrls; ++u) EXPECT_EQ(got[k][u], got[0][u]);
    }
    // Only one caller per address may see added set. A gap between search and addition would let
    // two threads add the same address and push the sum past 200.
    EXPECT_EQ(added, kUrls);
    int32_t urlItems = 0;
    for (int32_t i = 0; i < t.GetCount(); ++i) urlItems += t.IsUrl(i);
    EXPECT_EQ(urlItems, kUrls + 1);
}
