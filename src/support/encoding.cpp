/*
 * Turns bytes into percent, Base64 or hexadecimal text, decodes Base64, and checks UTF-8. The
 * functions share no changing state, only constant tables, so they can be called in any order.
 * Bytes are handled as unsigned values throughout, because they index tables and are shifted. Both
 * percent encoders run through one template and differ only in which bytes they keep.
 */
#include "support/encoding.hpp"
#include "support/utf8.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace tolvane {

namespace {

constexpr char upperHex[] = "0123456789ABCDEF";

// Explicit ranges keep the answer independent of the locale, unlike std::isalnum.
bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The reserve covers the worst case, in which each byte becomes three characters. Byte 0xC3 splits
// into 12 and 3 and gives "%C3".
template <class Keep> std::string percentEncode(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (keep(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(upperHex[c >> 4]);
            out.push_back(upperHex[c & 15]);
        }
    }
    return out;
}

constexpr std::array<std::int8_t, 256> base64Table() {
    std::array<std::int8_t, 256> t{};
    // -1 marks bytes outside the alphabet, "=" and white space included, so a single lookup both
    // decodes and rejects.
    for (auto& v : t)
        v = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = std::int8_t(i);
    return t;
}
constexpr auto decodeTable = base64Table();

} // namespace

std::string percentEncodeAlphanumerics(std::string_view text) {
    return percentEncode(text, isAsciiAlnum);
}

std::string percentEncodeUnreserved(std::string_view text) {
    return percentEncode(text, [](unsigned char c) {
        return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

std::string base64Encode(std::string_view data) {
    std::string out;
    // EVP_EncodeBlock takes an int length; feed it in chunks that are a multiple
    // of three bytes so that only the last chunk carries padding.
    constexpr std::size_t chunk = 3 * (1 << 20);
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // EVP_EncodeBlock also writes a NUL after its output; the next chunk overwrites it, and the
    // last one lands on the string's own terminator.
    out.resize((data.size() + 2) / 3 * 4);
    std::size_t written = 0;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        auto n = std::min(chunk, data.size() - at);
        written +=
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                            reinterpret_cast<const unsigned char*>(data.data() + at), int(n));
    }
    out.resize(written);
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    // At most two "=" are taken off the end; any other stays in the body, where the table rejects
    // it.
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t body = text.size() - pad;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body; ++i) {
        auto v = decodeTable[static_cast<unsigned char>(text[i])];
        if (v < 0)
            return std::nullopt;
        // For "QQ==" the body is two characters of value 16: acc becomes 1040 with 12 bits, 1040
        // >> 4 gives 65 ("A"), and the 4 bits left are zero. "QR==" leaves a 1 there and is
        // refused. Old bits shifted out of the top are already written.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero, as a canonical encoder leaves them.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Text is mostly ASCII: pass over it eight bytes at a time.
        std::uint64_t eight = 0;
        while (i + 8 <= n && (std::memcpy(&eight, s + i, 8), (eight & 0x8080808080808080u) == 0))
            i += 8;
        if (i == n)
            break;
        // Here either the next eight bytes hold a non-ASCII one or fewer than eight remain, so a
        // single character is stepped over before the fast loop is tried again.
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const unsigned char* at = s + i;
        if (!utf8::stepMultiByte(at, s + n))
            return false;
        i = std::size_t(at - s);
    }
    return true;
}

std::string hexEncode(std::string_view data) {
    constexpr char lower[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        out.push_back(lower[c >> 4]);
        out.push_back(lower[c & 15]);
    }
    return out;
}

} // namespace tolvane
