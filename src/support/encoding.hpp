#pragma once
#include "support/bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Percent-encodes every byte of the UTF-8 text except ASCII letters and digits,
// as "%" and two upper-case hex digits ("/" -> "%2F", "-" -> "%2D").
std::string percentEncodeAlphanumerics(std::string_view text);
// Percent-encodes every byte except the unreserved characters of RFC 3986
// (ASCII letters, digits, "-", ".", "_", "~").
std::string percentEncodeUnreserved(std::string_view text);

// Standard Base64 with padding, no line breaks.
std::string base64Encode(std::string_view data);
// Strict standard Base64: padded to a multiple of four, only the standard
// alphabet, no white space, padding only at the end. Absent otherwise.
std::optional<Bytes> base64Decode(std::string_view text);

bool isValidUtf8(std::string_view text);
// Lower-case hexadecimal of every byte.
std::string hexEncode(std::string_view data);

} // namespace tolvane
