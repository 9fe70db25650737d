// Parsing and writing JSON.
#include "support/json.hpp"

// Boost.JSON is used header-only, its sources compiled in this one file. Only its
// parser is used: what it reads is built straight into the nlohmann trees that
// the rest of the app works with.
#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::json {

namespace {

namespace bj = boost::json;

// Nesting deeper than this is refused: the parser recurses once per level.
constexpr std::size_t maxDepth = 512;

// True when number text that std::from_chars found out of range is too large
// for a double rather than too small. The two ranges lie hundreds of decimal
// orders apart, so the order of the first significant digit decides.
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

} // namespace

std::optional<Json> parse(std::string_view text) {
    // A UTF-8 byte order mark may lead, as nlohmann's parser allowed.
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());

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

} // namespace tolvane::json
