#include "support/json.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::string_view_literals;

// Equal in kind all the way down (5 parsed as unsigned is not 5 as signed), and
// doubles equal bit for bit, so -0.0 differs from 0.0 and every ulp counts.
::testing::AssertionResult sameJson(const Json& a, const Json& b, const std::string& at = "$") {
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << at << ": " << a.type_name() << " " << a.dump()
                                             << " vs " << b.type_name() << " " << b.dump();
    if (a.is_number_float()) {
        auto x = std::bit_cast<std::uint64_t>(a.get<double>());
        auto y = std::bit_cast<std::uint64_t>(b.get<double>());
        if (x != y)
            return ::testing::AssertionFailure() << at << ": double bits " << std::hex << x
                                                 << " vs " << y << " (" << a.dump() << ")";
        return ::testing::AssertionSuccess();
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << at << ": array sizes differ";
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto r = sameJson(a[i], b[i], at + "[" + std::to_string(i) + "]"); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    if (a.is_object()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << at << ": object sizes differ";
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key())
                return ::testing::AssertionFailure()
                       << at << ": keys " << ia.key() << " vs " << ib.key();
            if (auto r = sameJson(*ia, *ib, at + "." + ia.key()); !r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a != b)
        return ::testing::AssertionFailure() << at << ": " << a.dump() << " vs " << b.dump();
    return ::testing::AssertionSuccess();
}

std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 80)) {
        if (c < 0x20 || c > 0x7e) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return text.size() > 80 ? out + "..." : out;
}

std::string nested(int depth, std::string_view inner = "1") {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += i % 2 ? "{\"k\":" : "[";
    text += inner;
    for (int i = depth - 1; i >= 0; --i)
        text += i % 2 ? "}" : "]";
    return text;
}

// Long enough that escapes and plain runs cross the reader's internal buffers.
std::string longEscapedString() {
    std::string text = "\"";
    for (int i = 0; i < 3000; ++i)
        text += "line \\\"quoted\\\" \\u00e9\\ud83d\\ude00\\n\xc3\xa9\\/";
    return text + "\"";
}

TEST(JsonParse, RejectsWhatIsNotOneJsonValue) {
    for (std::string_view bad : {"", "{", "<html>", "{\"a\":1} x", "\"\xff\"", "[1,]"})
        EXPECT_FALSE(json::parse(bad)) << bad;
    EXPECT_TRUE(json::parse("[1]"));
    EXPECT_FALSE(json::parseObject("[1]"));
    EXPECT_TRUE(json::parseObject("{\"a\":[]}"));
}

// Every row was first checked against nlohmann's own parser, which these rows
// keep as the reference: the same value of the same kind, or the same refusal.
TEST(JsonParse, AcceptsAndRefusesExactlyAsNlohmannDoes) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        // Structure and what may surround the value.
        {"", false},
        {" \t\r\n", false},
        {" \t\n\r1 \t\n\r", true},
        {"\f1", false},
        {"[] []", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"[1 2]", false},
        {"{\"a\"}", false},
        {"{1:2}", false},
        {"{\"a\":1 \"b\":2}", false},
        {"/*c*/1", false},
        {"1//c", false},
        {"\xef\xbb\xbf{\"a\":1}", true}, // a UTF-8 byte order mark is skipped
        {"\xef\xbb\xbf", false},
        {"\xef\xbb{}", false},
        {" \xef\xbb\xbf{}", false},
        {"tru", false},
        {"TRUE", false},
        {"nul", false},
        {"NaN", false},
        {"Infinity", false},
        {"[true,false,null,{},[],\"\"]", true},
        {"[", false},
        {"\"abc", false},
        // Duplicate keys: the last value wins, whatever kinds they have.
        {"{\"a\":1,\"a\":2}", true},
        {"{\"a\":[1,{\"b\":2}],\"a\":{}}", true},
        {"{\"a\":{\"x\":1},\"b\":0,\"a\":[]}", true},
        // Numbers: non-negative integers are unsigned, negative ones signed, and
        // integers beyond 64 bits become doubles.
        {"0", true},
        {"-0", true},
        {"5", true},
        {"-5", true},
        {"9223372036854775807", true},
        {"9223372036854775808", true},
        {"18446744073709551615", true},
        {"18446744073709551616", true},
        {"-9223372036854775808", true},
        {"-9223372036854775809", true},
        {"123456789012345678901234567890", true},
        {"-0.0", true},
        {"1E+2", true},
        {"1e-2", true},
        {"01", false},
        {"-01", false},
        {"1.", false},
        {".5", false},
        {"+1", false},
        {"-", false},
        {"1e", false},
        {"1e+", false},
        {"0x10", false},
        // Doubles that a quick conversion gets an ulp wrong.
        {"0.1", true},
        {"0.30000000000000004", true},
        {"1.0000000000000002", true},
        {"2.2250738585072011e-308", true},
        {"2.2250738585072014e-308", true},
        {"1.7976931348623157e308", true},
        {"9007199254740993.0", true},
        {"7.3177701707893310e+15", true},
        {"8.41e21", true},
        {"5.764607523034235e39", true},
        {"1448997445238699", true},
        {"6.92360456744703e-310", true},
        {"1.00000000000000011102230246251565404236316680908203125", true},
        {"1.00000000000000011102230246251565404236316680908203124", true},
        {"7.2057594037927933e16", true},
        {"797810102.3457826", true}, // a date near 2026
        {"-31531.000000001", true},
        // Overflow is refused; underflow reads as zero or a subnormal.
        {"1e400", false},
        {"-1e400", false},
        {"1.7976931348623159e308", false},
        {"1e-400", true},
        {"-1e-400", true},
        {"2.4e-324", true},
        {"2.5e-324", true},
        {"4.9e-324", true},
        {"0e99999999", true},
        {"1e-99999999", true},
        {std::string(400, '1') + "e-100", true},
        {"0." + std::string(400, '0') + "1e310", true},
        {"0." + std::string(400, '0') + "1e50", true},
        {"-0." + std::string(400, '0') + "1e50", true},
        {"1" + std::string(400, '0') + "e-50", false},
        {"-1" + std::string(400, '0') + ".5e-50", false},
        {"0.000" + std::string(400, '7') + "e-321", true},
        {std::string(400, '9'), false},
        // Strings: escapes, surrogate pairs, control characters and UTF-8.
        {"\"a\\u0000b\"", true},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true},
        {"\"\\u00e9\\u20AC\"", true},
        {"\"\\ud83d\\ude00\"", true},
        {"\"\\uD83D\\uDE00\"", true},
        {"\"\\udbff\\udfff\"", true},
        {"\"\\ud800\"", false},
        {"\"\\ud800x\"", false},
        {"\"\\ud800\\u0041\"", false},
        {"\"\\ud800\\ud800\"", false},
        {"\"\\udc00\"", false},
        {"\"\\udc00\\ud800\"", false},
        {"\"\\u12\"", false},
        {"\"\\u12g4\"", false},
        {"\"\\U0041\"", false},
        {"\"\\x41\"", false},
        {"\"\\a\"", false},
        {"\"\x01\"", false},
        {"\"\x1f\"", false},
        {"\"\t\"", false},
        {"\"\x7f\"", true},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
        {"\"\xf4\x8f\xbf\xbf\"", true},
        {"\"\xff\"", false},
        {"\"\xc0\xaf\"", false},
        {"\"\xe0\x80\xaf\"", false},
        {"\"\xed\xa0\x80\"", false},
        {"\"\xf4\x90\x80\x80\"", false},
        {"\"\xc3\"", false},
        {"\"\xe2\x82\"", false},
        {"\"\x80\"", false},
        {"\xc3\xa9", false},
        {"{\"\xff\":1}", false},
        {"{\"\\ud800\":1}", false},
        {"{\"k\\u00e9\\n\":\"v\"}", true},
        {longEscapedString(), true},
        {"{" + longEscapedString() + ":" + longEscapedString() + "}", true},
        {"[\"" + std::string(100000, 'x') + "\"]", true},
        // Depth up to the limit.
        {nested(512), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.text));
        auto reference = Json::parse(c.text, nullptr, /*allow_exceptions=*/false);
        ASSERT_EQ(!reference.is_discarded(), c.accepted) << "the table is wrong about nlohmann";
        auto value = json::parse(c.text);
        ASSERT_EQ(value.has_value(), c.accepted);
        if (value) {
            EXPECT_TRUE(sameJson(*value, reference));
        }
    }
}

// Where nlohmann's parser is laxer than a reader of untrusted text should be.
TEST(JsonParse, RefusesWhatNlohmannLetsThrough) {
    const std::string cases[] = {
        // nlohmann stops at a NUL byte as if the text ended there.
        std::string("1\0x", 3),
        std::string("{}\0", 3),
        std::string("[1]\0]", 5),
        // Deeper than the limit: each level of nesting costs stack in the reader.
        nested(513),
        nested(200000),
        // Exponents beyond 32 bits, even where the value is a plain zero.
        "0e2147483648",
        "1e-2147483648",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(printable(text));
        EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded());
        EXPECT_FALSE(json::parse(text));
    }
}

// Random values of every kind, for round trips.
class RandomJson {
public:
    explicit RandomJson(std::uint64_t seed) : random_(seed) {}

    Json value(int depth = 0) {
        if (depth < 6 && pick(4) == 0) {
            Json container = pick(2) ? Json::array() : Json::object();
            for (auto n = pick(8); n > 0; --n) {
                if (container.is_array())
                    container.push_back(value(depth + 1));
                else
                    container[text()] = value(depth + 1);
            }
            return container;
        }
        switch (pick(7)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 1;
        case 2: { // what is not negative reads back unsigned, as nlohmann reads it
            auto n = std::int64_t(random_());
            return n < 0 ? Json(n) : Json(std::uint64_t(n));
        }
        case 3:
            return std::uint64_t(random_());
        case 4:
            return text();
        default:
            return number();
        }
    }

private:
    std::uint64_t pick(std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_);
    }

    double number() {
        switch (pick(4)) {
        case 0: { // any finite bit pattern, subnormals included
            double d;
            do
                d = std::bit_cast<double>(random_());
            while (!std::isfinite(d));
            return d;
        }
        case 1: // a date: seconds since 2001 with a fraction
            return std::uniform_real_distribution<double>(-1e9, 2e9)(random_);
        case 2:
            return double(std::int64_t(random_())) / double(1 + pick(1000000));
        default: {
            constexpr double specials[] = {
                0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                0.1, 1e21, 1e22,   9007199254740993.0};
            return specials[pick(std::size(specials))];
        }
        }
    }

    std::string text() {
        std::string text;
        for (auto n = pick(12); n > 0; --n) {
            switch (pick(5)) {
            case 0:
                text += char(pick(0x20)); // control characters, escaped on the way out
                break;
            case 1:
                text += "\"\\/"[pick(3)];
                break;
            case 2:
                text += "\xc3\xa9";
                break;
            case 3:
                text += "\xf0\x9f\x98\x80";
                break;
            default:
                text += char(0x20 + pick(0x5f));
            }
        }
        return text;
    }

    std::mt19937_64 random_;
};

// Values written by json::dump read back identical, doubles to the bit: the
// app's dates are doubles and must survive a save and a load unchanged.
TEST(JsonParse, ReadsBackWhatDumpWrote) {
    RandomJson random(20240917);
    for (int round = 0; round < 500; ++round) {
        Json original = random.value();
        auto text = json::dump(original);
        SCOPED_TRACE(text);
        auto value = json::parse(text);
        ASSERT_TRUE(value);
        ASSERT_TRUE(sameJson(*value, original));
    }
}

// Plain runs of a string are taken sixteen bytes at a time: an escape, a
// control character or a byte beyond ASCII reads alike at every place in such
// a block, and so does a quote after a run of backslashes.
TEST(JsonParse, StringsReadAlikeWhereverTheirSpecialBytesFall) {
    const std::string_view pieces[] = {
        "\\n",          "\\\"", "\\\\",         "\\/",      "\\u00e9",      "\\ud83d\\ude00",
        "\\ud83d",      "\\u",  "\\q",          "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "\x7f",         "\x01", "\x1f",         "\xff",     "\xc3",         "\xe2\x82",
        "\xed\xa0\x80", "\\",   "\\\\\\\"\\\\", "\\\\\\",
    };
    for (const auto piece : pieces) {
        for (std::size_t before = 0; before <= 34; ++before) {
            for (std::size_t after : {0, 1, 15, 16, 17}) {
                const std::string text = "[\"" + std::string(before, 'a') + std::string(piece) +
                                         std::string(after, 'b') + "\",1]";
                SCOPED_TRACE(printable(text));
                auto reference = Json::parse(text, nullptr, /*allow_exceptions=*/false);
                auto value = json::parse(text);
                ASSERT_EQ(value.has_value(), !reference.is_discarded());
                if (value) {
                    ASSERT_TRUE(sameJson(*value, reference));
                }
            }
        }
    }
}

// Texts near valid JSON, one byte changed, read as nlohmann reads them: the
// same value of the same kind, or a refusal. (No NUL bytes, nesting or
// exponents this shallow stay clear of where the two differ on purpose.)
TEST(JsonParse, TextsOneByteFromValidReadAsNlohmannReadsThem) {
    std::vector<std::string> documents = {
        R"({"a":[1,-2,3.5,-0,0.25e-3,1E+2,true,false,null],"b":{"c":"d\"e\\f\u00e9\ud83d\ude00"}})",
        R"([{"post_number":3,"cooked":"<a href=\"/t/1\">x</a>","created_at":"2024-03-05"}])",
        "{\"t\":\"caf\xc3\xa9 "
        "\xf0\x9f\x98\x80\",\"n\":18446744073709551615,\"m\":-9223372036854775808}",
    };
    RandomJson random(77);
    for (int i = 0; i < 40; ++i)
        documents.push_back(json::dump(random.value()));
    constexpr std::string_view bytes = "\"\\{}[],:0-+.eEu1 \n\x01\xc3\x80\xff"
                                       "atn/";
    std::mt19937_64 pick(5);
    for (const auto& document : documents) {
        for (int round = 0; round < 200; ++round) {
            std::string text = document;
            const std::size_t at = pick() % (text.size() + 1);
            const char byte = bytes[pick() % bytes.size()];
            switch (pick() % 3) {
            case 0:
                text.insert(text.begin() + std::ptrdiff_t(at), byte);
                break;
            case 1:
                if (at < text.size())
                    text[at] = byte;
                break;
            default:
                if (at < text.size())
                    text.erase(at, 1);
            }
            SCOPED_TRACE(printable(text));
            auto reference = Json::parse(text, nullptr, /*allow_exceptions=*/false);
            auto value = json::parse(text);
            ASSERT_EQ(value.has_value(), !reference.is_discarded());
            if (value) {
                ASSERT_TRUE(sameJson(*value, reference));
            }
        }
    }
}

TEST(JsonDump, NeverThrowsOnTextThatIsNotUtf8) {
    Json value = {{"t", std::string("a\xff"
                                    "b")}};
    Bytes out;
    EXPECT_NO_THROW(out = json::dump(value));
    EXPECT_TRUE(json::parse(out));
}

TEST(LenientJson, WrongTypesReadAsAbsent) {
    auto obj = *json::parse(R"({"n": 5, "f": 5.0, "half": 2.5, "s": "5", "b": true,
                               "big": 18446744073709551615, "neg": -3, "huge": 1e300,
                               "arr": [], "obj": {}, "nul": null})");
    struct Case {
        const char* key;
        std::optional<std::int64_t> integer;
        std::optional<std::string> text;
    } cases[] = {
        {"n", 5, std::nullopt},
        {"f", 5, std::nullopt},
        {"half", std::nullopt, std::nullopt},
        {"s", std::nullopt, "5"},
        {"b", std::nullopt, std::nullopt},
        {"big", std::nullopt, std::nullopt},
        {"neg", -3, std::nullopt},
        {"huge", std::nullopt, std::nullopt},
        {"nul", std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::integer(obj, c.key), c.integer) << c.key;
        EXPECT_EQ(json::string(obj, c.key), c.text) << c.key;
    }
    EXPECT_EQ(json::boolean(obj, "b"), true);
    EXPECT_EQ(json::boolean(obj, "n"), std::nullopt);
    EXPECT_EQ(json::number(obj, "n"), 5.0);
    EXPECT_NE(json::array(obj, "arr"), nullptr);
    EXPECT_EQ(json::array(obj, "obj"), nullptr);
    EXPECT_NE(json::object(obj, "obj"), nullptr);
    // Reading members of something that is not an object is not an error.
    EXPECT_EQ(json::string(Json::array(), "x"), std::nullopt);
}

// A site's list with one element of another kind counts as absent as a whole.
TEST(LenientJson, ListsOfObjectsOrTextsAreAllOrNothing) {
    auto obj = *json::parse(R"({"objects": [{}, {"a": 1}], "texts": ["a", ""], "empty": [],
                               "mixed": [{}, "a"], "nested": [[]], "notAList": {"a": "b"}})");
    const std::tuple<const char*, bool, bool> cases[] = {
        {"objects", true, false},  {"texts", false, true},   {"empty", true, true},
        {"mixed", false, false},   {"nested", false, false}, {"notAList", false, false},
        {"missing", false, false},
    };
    for (const auto& [key, objects, texts] : cases) {
        EXPECT_EQ(json::arrayOfObjects(obj, key) != nullptr, objects) << key;
        EXPECT_EQ(json::arrayOfStrings(obj, key) != nullptr, texts) << key;
    }
}

TEST(StrictJson, MissingOrMistypedKeysFailTheRecord) {
    auto obj = *json::parse(R"({"s": "x", "n": 1, "d": 1.5, "b": false, "a": [], "nul": null})");
    EXPECT_EQ(strict::string(obj, "s"), "x");
    EXPECT_EQ(strict::integer(obj, "n"), 1);
    EXPECT_EQ(strict::number(obj, "n"), 1.0);
    EXPECT_EQ(strict::boolean(obj, "b"), false);
    EXPECT_EQ(strict::optionalString(obj, "missing"), std::nullopt);
    EXPECT_EQ(strict::optionalString(obj, "nul"), std::nullopt);
    EXPECT_THROW(strict::string(obj, "n"), strict::FormatError);
    EXPECT_THROW(strict::string(obj, "missing"), strict::FormatError);
    EXPECT_THROW(strict::integer(obj, "d"), strict::FormatError);
    EXPECT_THROW(strict::boolean(obj, "n"), strict::FormatError);
    EXPECT_THROW(strict::array(obj, "s"), strict::FormatError);
    EXPECT_THROW(strict::optionalString(obj, "n"), strict::FormatError);
    EXPECT_THROW(strict::string(Json::array(), "s"), strict::FormatError);
}

} // namespace
} // namespace tolvane
