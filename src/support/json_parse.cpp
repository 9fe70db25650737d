// Parsing and writing JSON.
#include "support/json.hpp"
#include "support/json_number.hpp"
#include "support/utf8.hpp"

// Boost.JSON is used header-only, its sources compiled in this one file. Only its
// parser is used: what it reads is built straight into the nlohmann trees that
// the rest of the app works with. Plain documents, nearly all, are read by a
// quicker reader first (PlainReader below), which builds the same trees.
#include <algorithm>
#include <bit>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::json {

namespace {

namespace bj = boost::json;

// Nesting deeper than this is refused: the parser recurses once per level.
constexpr std::size_t maxDepth = 512;

// Builds the nlohmann tree as the parser reports it. Open containers sit on an
// explicit stack; each points into its parent, which does not change while the
// child is open (array elements may move only once the child is closed).
class TreeBuilder {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    TreeBuilder() { open_.reserve(32); }

    Json take() { return std::move(root_); }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }

    bool on_array_begin(bj::error_code&) {
        Json& array = place();
        array = Json::array();
        open_.push_back({&array, true});
        return true;
    }
    bool on_array_end(std::size_t, bj::error_code&) {
        open_.pop_back();
        return true;
    }
    bool on_object_begin(bj::error_code&) {
        Json& object = place();
        object = Json::object();
        open_.push_back({&object, false});
        return true;
    }
    bool on_object_end(std::size_t, bj::error_code&) {
        open_.pop_back();
        return true;
    }

    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
        if (text_.empty()) {
            place() = std::string(s.data(), s.size());
        } else {
            text_.append(s.data(), s.size());
            place() = std::move(text_);
            text_.clear();
        }
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }

    bool on_number_part(bj::string_view s, bj::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    // Integers keep nlohmann's kinds: unsigned unless written with a minus
    // sign ("-0" is a signed zero).
    bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
        bool negative = (number_.empty() ? s.front() : number_.front()) == '-';
        number_.clear();
        if (negative)
            place() = i;
        else
            place() = std::uint64_t(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        number_.clear();
        place() = u;
        return true;
    }
    // Boost's own conversion can be an ulp off; the text converts exactly.
    // Integers too large for 64 bits arrive here as well.
    bool on_double(double, bj::string_view s, bj::error_code& ec) {
        std::string_view text(s.data(), s.size());
        if (!number_.empty()) {
            number_.append(text);
            text = number_;
        }
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc::result_out_of_range) {
            // Overflow fails as in nlohmann; underflow reads as a zero of that sign.
            if (overflows(text)) {
                ec = bj::error::exponent_overflow;
                return false;
            }
            value = text.front() == '-' ? -0.0 : 0.0;
        } else if (error != std::errc() || end != text.data() + text.size()) {
            ec = bj::error::syntax;
            return false;
        }
        number_.clear();
        place() = value;
        return true;
    }

    bool on_bool(bool b, bj::error_code&) {
        place() = b;
        return true;
    }
    bool on_null(bj::error_code&) {
        place() = nullptr;
        return true;
    }
    // Comments are refused by the options; these are never called.
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    struct Open {
        Json* node;
        bool isArray;
    };

    // Where the next value goes: the root, a new element of the open array, or
    // the member of the open object named by the last key (a repeated key
    // replaces the earlier value).
    Json& place() {
        if (open_.empty())
            return root_;
        auto [node, isArray] = open_.back();
        if (isArray)
            return node->get_ref<Json::array_t&>().emplace_back();
        Json& member = node->get_ref<Json::object_t&>()[std::move(key_)];
        key_.clear();
        return member;
    }

    Json root_;
    std::vector<Open> open_;
    std::string key_;
    std::string text_;
    std::string number_;
};

// A reader of the JSON the app stores and fetches, which is nearly always
// plain: it builds the same tree as the parser below, but copies a string's
// unescaped runs whole rather than byte by byte after its first escape (a
// lesson's HTML holds escaped quotes and megabytes of media after them).
// Whatever it is not sure of, any fault included, it leaves to that parser,
// which then decides: so it never needs to know how a text is refused.
class PlainReader {
public:
    explicit PlainReader(std::string_view text)
        : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Json> read() {
        Json root;
        skipSpace();
        if (p_ == end_ || !value(root, 0))
            return std::nullopt;
        skipSpace();
        if (p_ != end_)
            return std::nullopt;
        return root;
    }

private:
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool value(Json& out, std::size_t depth) {
        switch (*p_) {
        case '{':
            return depth < maxDepth && object(out, depth + 1);
        case '[':
            return depth < maxDepth && array(out, depth + 1);
        case '"':
            out = Json::string_t();
            return string(out.get_ref<Json::string_t&>());
        case 't':
            out = true;
            return literal("true");
        case 'f':
            out = false;
            return literal("false");
        case 'n':
            out = nullptr;
            return literal("null");
        default:
            return number(out);
        }
    }

    bool literal(std::string_view word) {
        if (std::string_view(p_, std::size_t(end_ - p_)).substr(0, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // A repeated key replaces the earlier value, as in the parser below.
    bool object(Json& out, std::size_t depth) {
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        std::string key;
        for (;;) {
            if (p_ == end_ || *p_ != '"')
                return false;
            key.clear();
            if (!string(key))
                return false;
            skipSpace();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            skipSpace();
            if (p_ == end_ || !value(members[std::move(key)], depth))
                return false;
            skipSpace();
            if (p_ == end_)
                return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',')
                return false;
            ++p_;
            skipSpace();
        }
    }

    bool array(Json& out, std::size_t depth) {
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            if (p_ == end_ || !value(elements.emplace_back(), depth))
                return false;
            skipSpace();
            if (p_ == end_)
                return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',')
                return false;
            ++p_;
            skipSpace();
        }
    }

    // Integers of up to 18 digits, and numbers with a fraction or an exponent
    // that convert exactly; longer integers and out-of-range values are left
    // to the parser below.
    bool number(Json& out) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative)
            ++p_;
        const char* digits = p_;
        if (p_ == end_ || !isDigit(*p_))
            return false;
        if (*p_ == '0')
            ++p_;
        else
            while (p_ != end_ && isDigit(*p_))
                ++p_;
        const std::size_t wholeDigits = std::size_t(p_ - digits);
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            if (!moreDigits(SIZE_MAX))
                return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            if (p_ + 1 != end_ && (p_[1] == '+' || p_[1] == '-'))
                ++p_;
            if (!moreDigits(9)) // the parser below caps exponents at 32 bits
                return false;
        }
        if (integral) {
            if (wholeDigits > 18)
                return false;
            std::uint64_t n = 0;
            for (const char* d = digits; d != p_; ++d)
                n = n * 10 + std::uint64_t(*d - '0');
            if (negative)
                out = -std::int64_t(n);
            else
                out = n;
            return true;
        }
        double d = 0;
        auto [end, error] = std::from_chars(start, p_, d);
        if (error != std::errc() || end != p_)
            return false;
        out = d;
        return true;
    }

    // Steps past the character at p_ and then one to `most` digits.
    bool moreDigits(std::size_t most) {
        ++p_;
        const char* first = p_;
        while (p_ != end_ && isDigit(*p_))
            ++p_;
        return p_ != first && std::size_t(p_ - first) <= most;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // The string that begins at the quote at p_, unescaped into `out`.
    bool string(std::string& out) {
        const char* begin = p_ + 1;
        // Its closing quote: the first one after an even run of backslashes.
        const char* close = begin;
        for (;;) {
            close = static_cast<const char*>(std::memchr(close, '"', std::size_t(end_ - close)));
            if (!close)
                return false;
            const char* slash = close;
            while (slash != begin && slash[-1] == '\\')
                --slash;
            if ((close - slash) % 2 == 0)
                break;
            ++close;
        }
        // Unescaped, the string is no longer than it is written. Plain runs,
        // valid UTF-8 included, are appended whole, each escape on its own.
        out.reserve(std::size_t(close - begin));
        const char* run = begin;
        const char* at = begin;
        for (;;) {
            at = nextSpecial(at, close);
            if (at == close)
                break;
            const auto c = static_cast<unsigned char>(*at);
            if (c == '\\') {
                out.append(run, std::size_t(at - run));
                if (!escape(at, close, out))
                    return false;
                run = at;
            } else if (c < 0x20 || !character(at, close)) {
                return false;
            }
        }
        out.append(run, std::size_t(close - run));
        p_ = close + 1;
        return true;
    }

    // The first backslash, control character or byte beyond ASCII in [at, end).
    static const char* nextSpecial(const char* at, const char* end) {
#if defined(__SSE2__)
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end - at >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            // Signed: bytes beyond ASCII are negative, so below a space too.
            const int found = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmplt_epi8(bytes, space)));
            if (found != 0)
                return at + std::countr_zero(unsigned(found));
            at += 16;
        }
#endif
        for (; at != end; ++at) {
            const auto c = static_cast<unsigned char>(*at);
            if (c == '\\' || c < 0x20 || c >= 0x80)
                break;
        }
        return at;
    }

    // One escape sequence at `at`; surrogates only as a pair.
    static bool escape(const char*& at, const char* end, std::string& out) {
        if (end - at < 2)
            return false;
        const char c = at[1];
        at += 2;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        auto unit = hexUnit(at, end);
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
            return false;
        char32_t point = *unit;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (end - at < 2 || at[0] != '\\' || at[1] != 'u')
                return false;
            at += 2;
            auto low = hexUnit(at, end);
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return false;
            point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        }
        char bytes[4];
        char* to = bytes;
        writeUtf8(point, to);
        out.append(bytes, std::size_t(to - bytes));
        return true;
    }

    static std::optional<char32_t> hexUnit(const char*& at, const char* end) {
        if (end - at < 4)
            return std::nullopt;
        char32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *at++;
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return std::nullopt;
            unit = unit << 4 | char32_t(digit);
        }
        return unit;
    }

    static void writeUtf8(char32_t point, char*& to) {
        if (point < 0x80) {
            *to++ = char(point);
        } else if (point < 0x800) {
            *to++ = char(0xC0 | point >> 6);
            *to++ = char(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            *to++ = char(0xE0 | point >> 12);
            *to++ = char(0x80 | (point >> 6 & 0x3F));
            *to++ = char(0x80 | (point & 0x3F));
        } else {
            *to++ = char(0xF0 | point >> 18);
            *to++ = char(0x80 | (point >> 12 & 0x3F));
            *to++ = char(0x80 | (point >> 6 & 0x3F));
            *to++ = char(0x80 | (point & 0x3F));
        }
    }

    static bool character(const char*& at, const char* end) {
        auto* bytes = reinterpret_cast<const unsigned char*>(at);
        if (!utf8::stepMultiByte(bytes, reinterpret_cast<const unsigned char*>(end)))
            return false;
        at = reinterpret_cast<const char*>(bytes);
        return true;
    }

    const char* p_;
    const char* end_;
};

} // namespace

std::optional<Json> parse(std::string_view text) {
    // A UTF-8 byte order mark may lead, as nlohmann's parser allowed.
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());

    if (auto plain = PlainReader(text).read())
        return plain;
    bj::parse_options options;
    options.max_depth = maxDepth;
    bj::basic_parser<TreeBuilder> parser(options);
    bj::error_code ec;
    std::size_t used = parser.write_some(/*more=*/false, text.data(), text.size(), ec);
    if (ec || !parser.done() || used != text.size())
        return std::nullopt;
    return parser.handler().take();
}

std::optional<Json> parseObject(std::string_view text) {
    auto value = parse(text);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

Bytes dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The two ranges lie hundreds of decimal orders apart, so the order of the
// first significant digit decides.
bool overflows(std::string_view number) {
    if (number.front() == '-')
        number.remove_prefix(1);
    auto e = number.find_first_of("eE");
    auto mantissa = number.substr(0, e);
    auto point = mantissa.find('.');
    auto whole = mantissa.substr(0, point);
    auto fraction = point == mantissa.npos ? std::string_view() : mantissa.substr(point + 1);

    std::int64_t order;
    if (auto first = whole.find_first_not_of('0'); first != whole.npos)
        order = std::int64_t(whole.size() - 1 - first);
    else if (auto first = fraction.find_first_not_of('0'); first != fraction.npos)
        order = -std::int64_t(first + 1);
    else
        return false; // zero

    std::int64_t exponent = 0;
    if (e != number.npos) {
        auto digits = number.substr(e + 1);
        bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+')
            digits.remove_prefix(1);
        for (char c : digits) // the parser has capped exponents at 32 bits
            exponent = exponent * 10 + (c - '0');
        if (negative)
            exponent = -exponent;
    }
    return order + exponent > 0;
}

} // namespace tolvane::json
