#include "support/encoding.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(PercentEncoding, AlphanumericsKeepOnlyAsciiLettersAndDigits) {
    EXPECT_EQ(percentEncodeAlphanumerics("/t/my-topic/12"), "%2Ft%2Fmy%2Dtopic%2F12");
    EXPECT_EQ(percentEncodeAlphanumerics("a_b.c~ d"), "a%5Fb%2Ec%7E%20d");
    EXPECT_EQ(percentEncodeAlphanumerics("é"), "%C3%A9");
    EXPECT_EQ(percentEncodeAlphanumerics(""), "");
}

TEST(PercentEncoding, UnreservedKeepsRfc3986Unreserved) {
    EXPECT_EQ(percentEncodeUnreserved("-----BEGIN RSA+/=\n"), "-----BEGIN%20RSA%2B%2F%3D%0A");
    EXPECT_EQ(percentEncodeUnreserved("a-b.c_d~e"), "a-b.c_d~e");
}

TEST(Base64, EncodesWithPadding) {
    struct {
        std::string in, out;
    } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.in), c.out);
        EXPECT_EQ(base64Decode(c.out), c.in);
    }
}

TEST(Base64, EncodesLargeInputsAcrossChunks) {
    std::string big(3 * (1 << 20) + 7, 'x');
    auto encoded = base64Encode(big);
    EXPECT_EQ(encoded.size(), (big.size() + 2) / 3 * 4);
    EXPECT_EQ(base64Decode(encoded), big);
}

TEST(Base64, StrictDecodingRejectsSloppyInput) {
    for (std::string_view bad : {"Zg", "Zg=", "Zm9v\n", "Zm 9v", "Zm9-", "Zm9_", "Z===", "=Zm9",
                                 "Zg==Zg==", "Zh==" /* non-zero leftover bits */})
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

TEST(Utf8, ValidatesStrictly) {
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    for (std::string_view bad :
         {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(isValidUtf8(bad));
    // Long ASCII stretches are read eight bytes at a time: a bad byte at any
    // place before, inside or after them is still found.
    const std::string ascii(23, 'a');
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        std::string text = ascii;
        EXPECT_TRUE(isValidUtf8(text.insert(at, "\xc3\xa9"))) << at;
        text = ascii;
        EXPECT_FALSE(isValidUtf8(text.insert(at, "\xff"))) << at;
        text = ascii;
        EXPECT_FALSE(isValidUtf8(text.substr(0, at) + "\xe2\x82")) << at;
    }
}

} // namespace
} // namespace tolvane
