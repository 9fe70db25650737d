#include "support/json.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(JsonParse, RejectsWhatIsNotOneJsonValue) {
    for (std::string_view bad : {"", "{", "<html>", "{\"a\":1} x", "\"\xff\"", "[1,]"})
        EXPECT_FALSE(json::parse(bad)) << bad;
    EXPECT_TRUE(json::parse("[1]"));
    EXPECT_FALSE(json::parseObject("[1]"));
    EXPECT_TRUE(json::parseObject("{\"a\":[]}"));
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
