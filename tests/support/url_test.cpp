/*
 * Pins down how Url splits, decodes and resolves addresses, and how browserEncoded prepares loose
 * text for it. Parsing gives an optional, which is empty for invalid text; a missing host reads as
 * nullopt, a missing path as an empty string. The table tests stream the input into their messages
 * so that a failing row can be told from its neighbours. The last test joins both halves, since
 * encoded text must also resolve against a base.
 */
#include "support/url.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(Url, ReadsTheParts) {
    // Decoding has to follow splitting: if %26 became "&" first, q would end at "a+b" and a fifth
    // item "c" would appear.
    auto u = Url::parse("tqoffline://course/c%207/item/i3?x=1&flag&x=2&q=a+b%26c");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "tqoffline");
    EXPECT_EQ(u->host(), "course");
    EXPECT_EQ(u->path(), "/c 7/item/i3");
    EXPECT_EQ(u->pathComponents(), (std::vector<std::string>{"c 7", "item", "i3"}));
    auto items = u->queryItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].name, "flag");
    EXPECT_EQ(items[1].value, std::nullopt);
    EXPECT_EQ(items[3].value, "a+b&c") << "a plus stays a plus";
    EXPECT_EQ(u->firstQueryValue("x"), "1");
    // queryItems keeps a missing value as nullopt, but here it turns into "", because nullopt from
    // firstQueryValue means that no item has the name.
    EXPECT_EQ(u->firstQueryValue("flag"), "");
    EXPECT_EQ(u->firstQueryValue("none"), std::nullopt);
}

// Queries of every shape, an empty one before a fragment too (which the URL
// library reads past its end), read as their items.
TEST(Url, ReadsEveryQueryShape) {
    using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // A bare "?" counts as one item with an empty name and no value, while an address without "?"
    // has no items. A lone "&" separates two such items, and "n=" has an empty value rather than
    // none.
    const std::pair<const char*, Items> cases[] = {
        {"https://a.example/", {}},
        {"https://a.example/#next=x", {}},
        {"https://a.example/?", {{"", std::nullopt}}},
        {"https://a.example/?#next=x", {{"", std::nullopt}}},
        {"https://a.example/login?#", {{"", std::nullopt}}},
        {"tolvane://auth_redirect?#tq=x", {{"", std::nullopt}}},
        {"/p?#f", {{"", std::nullopt}}},
        {"?#", {{"", std::nullopt}}},
        {"https://a.example/?a#x", {{"a", std::nullopt}}},
        {"https://a.example/?&#x", {{"", std::nullopt}, {"", std::nullopt}}},
        {"https://a.example/?n=&tq=1#x", {{"n", ""}, {"tq", "1"}}},
    };
    for (const auto& [address, expected] : cases) {
        const auto u = Url::parse(address);
        ASSERT_TRUE(u) << address;
        Items items;
        for (auto& item : u->queryItems())
            items.emplace_back(item.name, item.value);
        EXPECT_EQ(items, expected) << address;
        // Some rows carry next=x in the fragment, so a query read past "#" would be caught here.
        EXPECT_EQ(u->firstQueryValue("next"), std::nullopt) << address;
    }
}

// A form sent with GET writes a space as "+" and a plus as "%2B".
TEST(Url, ReadsFormValuesAsAFormWritesThem) {
    // The "+" must become a space before percent escapes are decoded: in the other order "a%2Bb+c"
    // would end as "a b c". The first q wins over a later one, and "q+" is a different name, so it
    // gives nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"tqoffline://search?q=tide+tables", "tide tables"},
        {"tqoffline://search?q=a%2Bb+c", "a+b c"},
        {"tqoffline://search?x=1&q=%C3%A9t%C3%A9&q=later", "\u00E9t\u00E9"},
        {"tqoffline://search?q", ""},
        {"tqoffline://search?q=", ""},
        {"tqoffline://search?q+=x", std::nullopt},
        {"tqoffline://search?#q=x", std::nullopt},
        {"tqoffline://search", std::nullopt},
        {"tqoffline://search?q=%22tide%22+%26+more#post", "\"tide\" & more"},
    };
    for (const auto& [address, expected] : cases) {
        const auto u = Url::parse(address);
        ASSERT_TRUE(u) << address;
        EXPECT_EQ(u->firstFormValue("q"), expected) << address;
    }
}

TEST(Url, HostlessAndEmptyPaths) {
    auto home = Url::parse("tqoffline://home");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->path(), "");
    EXPECT_TRUE(home->pathComponents().empty());
    // Without "//" there is no authority, so the host is absent rather than empty.
    auto mail = Url::parse("mailto:someone@example.org");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->host(), std::nullopt);
}

TEST(Url, RejectsInvalidText) {
    // A space in the host, an escape without hex digits and a space in the scheme each make parse
    // return nothing.
    for (std::string_view bad : {"https://a b/", "http://x/%zz", "ht tp://x"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
}

TEST(Url, ResolvesRelativeReferences) {
    // The last segment, "one", is dropped before a relative path is joined, so img/a.png lands
    // under /lessons/; a reference with only a query keeps it.
    auto base = *Url::parse("https://learn.example/lessons/one");
    struct {
        const char* ref;
        const char* out;
    } cases[] = {
        {"img/a.png", "https://learn.example/lessons/img/a.png"},
        {"/static/b.mp3", "https://learn.example/static/b.mp3"},
        {"../c.jpg", "https://learn.example/c.jpg"},
        {"//cdn.example/d.jpg", "https://cdn.example/d.jpg"},
        {"http://other.example/e", "http://other.example/e"},
        {"?q=1", "https://learn.example/lessons/one?q=1"},
    };
    for (const auto& c : cases) {
        auto r = base.resolve(c.ref);
        ASSERT_TRUE(r) << c.ref;
        EXPECT_EQ(r->string(), c.out);
    }
    // resolve doesn't encode a raw space itself, which is why loose text goes through
    // browserEncoded first.
    EXPECT_FALSE(base.resolve("bad ref"));
}

TEST(Url, BrowserEncodingMakesWhatABrowserTakesParse) {
    // Valid escapes stay as they are, so %20 isn't encoded twice, but the "%" of %zz becomes %25.
    // Brackets are encoded in paths and queries yet kept around an IPv6 host, and only the first
    // "#" starts the fragment.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/media/my picture.png", "/media/my%20picture.png"},
        {"/media/caf\xC3\xA9.png", "/media/caf%C3%A9.png"},
        {"/media/[1]|^`{x}.png", "/media/%5B1%5D%7C%5E%60%7Bx%7D.png"},
        {"/a.png?w=[1]&q=a b|c^`{}'\"<>", "/a.png?w=%5B1%5D&q=a%20b%7Cc%5E%60%7B%7D%27%22%3C%3E"},
        {"/a'b.png", "/a'b.png"}, // a quote is encoded in the query only
        {"/a.png#x y#z", "/a.png#x%20y%23z"},
        {"  /a\tb\n.png \x01", "/ab.png"},
        {"images\\a.png", "images/a.png"},
        {"/a%20b%zz%4.png", "/a%20b%25zz%254.png"},
        {"/100%", "/100%25"},
        {"https://learn.example/x y.png", "https://learn.example/x%20y.png"},
        {"https://[::1]:8443/x", "https://[::1]:8443/x"},
        {"//cdn.example/a b", "//cdn.example/a%20b"},
        {"https://learn.example", "https://learn.example"},
        {"/plain/a-b_c~d.png?x=1&y=%41;z", "/plain/a-b_c~d.png?x=1&y=%41;z"},
    };
    auto base = *Url::parse("https://learn.example/");
    for (const auto& c : cases) {
        EXPECT_EQ(browserEncoded(c.in), c.out) << c.in;
        EXPECT_TRUE(base.resolve(browserEncoded(c.in))) << c.in;
    }
}

} // namespace
} // namespace tolvane
