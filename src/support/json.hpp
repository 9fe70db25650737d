#pragma once
#include "support/bytes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane {

using Json = nlohmann::json;

namespace json {

// Parses JSON text; absent for anything that is not one valid JSON value in UTF-8.
std::optional<Json> parse(std::string_view text);
// Parses JSON text whose top level is an object; absent otherwise.
std::optional<Json> parseObject(std::string_view text);
// Compact JSON text. Text that is not valid UTF-8 has its bad bytes replaced,
// so serialising never throws.
Bytes dump(const Json& value);

// Lenient readers for JSON that comes from the sites: a missing key, or a value
// of another type, reads as absent. `object` need not be an object.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> string(const Json& object, std::string_view key);
// Integers: JSON integers that fit in 64 bits, and numbers with an exact
// integral value (3.0). Text such as "3" is not a number.
std::optional<std::int64_t> integer(const Json& object, std::string_view key);
std::optional<double> number(const Json& object, std::string_view key);
std::optional<bool> boolean(const Json& object, std::string_view key);
// The member if it is an array / an object, else null.
const Json* array(const Json& object, std::string_view key);
const Json* object(const Json& object, std::string_view key);
// The member if it is an array whose elements are all objects (all texts),
// else null: a site's list with one element of another kind counts as absent.
const Json* arrayOfObjects(const Json& object, std::string_view key);
const Json* arrayOfStrings(const Json& object, std::string_view key);
// The same rules applied to a value itself (for elements of arrays).
std::optional<std::int64_t> asInteger(const Json& value);
std::optional<std::string> asString(const Json& value);

} // namespace json

// Strict readers for the app's own records: a missing or mistyped key fails the
// whole record with FormatError, and the caller treats the record as not stored.
namespace strict {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const Json& object(const Json& value); // the value itself, which must be an object
const Json& array(const Json& value);  // the value itself, which must be an array
std::string string(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::int64_t integer(const Json& object, std::string_view key);
double number(const Json& object, std::string_view key);
bool boolean(const Json& object, std::string_view key);
const Json& array(const Json& object, std::string_view key);

} // namespace strict
} // namespace tolvane
