// Reading members of parsed JSON: lenient readers that give absent values for
// a missing key or another type, and the strict readers that throw.
#include "support/json.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::json {

// The result points into `object`, so it holds only while that value lives and the member is not
// removed. The type is checked first because find works only on objects here; anything else reads
// as a missing key.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> asInteger(const Json& v) {
    // The library counts unsigned numbers as integers too, so they are excluded here and go
    // through the range check below.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // 9223372036854775807 passes; one more would turn negative in the cast.
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(u);
    }
    if (v.is_number_float()) {
        // 1e3 gives 1000, while 2.5 differs from its truncated value 2 and is absent. The range is
        // tested before the cast, which is undefined for a double that does not fit. The lower
        // bound is included because -2^63 fits exactly.
        double d = v.get<double>();
        // 2^63 itself does not fit; everything strictly inside does.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return std::int64_t(d);
    }
    return std::nullopt;
}

std::optional<std::string> asString(const Json& v) {
    if (!v.is_string())
        return std::nullopt;
    return v.get<std::string>();
}

std::optional<std::string> string(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    return v ? asString(*v) : std::nullopt;
}

std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    return v ? asInteger(*v) : std::nullopt;
}

std::optional<double> number(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    // Integers are accepted as well, but beyond 2^53 they may be rounded: 9007199254740993 reads
    // as 9007199254740992.
    return v->get<double>();
}

std::optional<bool> boolean(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

const Json* array(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

const Json* object(const Json& object, std::string_view key) {
    auto* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

namespace {

// The array member if every element passes `kind`, else null.
template <class Kind>
const Json* arrayOfOneKind(const Json& object, std::string_view key, Kind kind) {
    const Json* list = array(object, key);
    // An empty array passes, since no element fails, so callers get an empty list rather than
    // null.
    if (!list || !std::all_of(list->begin(), list->end(), kind))
        return nullptr;
    return list;
}

} // namespace

const Json* arrayOfObjects(const Json& object, std::string_view key) {
    return arrayOfOneKind(object, key, [](const Json& e) { return e.is_object(); });
}

const Json* arrayOfStrings(const Json& object, std::string_view key) {
    return arrayOfOneKind(object, key, [](const Json& e) { return e.is_string(); });
}

} // namespace tolvane::json

namespace tolvane::strict {

namespace {
// The object check comes first because member() gives null for a non-object, which would then be
// reported as a missing key. The qualified name is needed since the parameter hides the function.
// The reference returned points into `object`.
const Json& required(const Json& object, std::string_view key) {
    auto* v = json::member(strict::object(object), key);
    if (!v)
        throw FormatError("missing key " + std::string(key));
    return *v;
}
// Being noreturn, it lets callers use the value straight after their check.
[[noreturn]] void mistyped(std::string_view key) {
    throw FormatError("wrong type for key " + std::string(key));
}
} // namespace

const Json& object(const Json& value) {
    if (!value.is_object())
        throw FormatError("not an object");
    return value;
}

const Json& array(const Json& value) {
    if (!value.is_array())
        throw FormatError("not an array");
    return value;
}

std::string string(const Json& object, std::string_view key) {
    auto& v = required(object, key);
    if (!v.is_string())
        mistyped(key);
    return v.get<std::string>();
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    auto* v = json::member(strict::object(object), key);
    // Null counts as absent here, whereas the required readers reject it as a wrong type. Another
    // type still throws, so a damaged record is not taken for one without the value.
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        mistyped(key);
    return v->get<std::string>();
}

std::int64_t integer(const Json& object, std::string_view key) {
    // Whole floats are accepted as in the lenient reader; 2.5 or a number beyond 64 signed bits is
    // reported as a wrong type.
    auto n = json::asInteger(required(object, key));
    if (!n)
        mistyped(key);
    return *n;
}

double number(const Json& object, std::string_view key) {
    auto& v = required(object, key);
    if (!v.is_number())
        mistyped(key);
    return v.get<double>();
}

bool boolean(const Json& object, std::string_view key) {
    auto& v = required(object, key);
    if (!v.is_boolean())
        mistyped(key);
    return v.get<bool>();
}

// Looks the array up by key, unlike the overload above, which checks the value itself. The
// elements are not checked, so the caller must test each one.
const Json& array(const Json& object, std::string_view key) {
    auto& v = required(object, key);
    if (!v.is_array())
        mistyped(key);
    return v;
}

} // namespace tolvane::strict
