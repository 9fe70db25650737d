#pragma once
#include "support/bytes.hpp"

#include <optional>
#include <string_view>

namespace tolvane::cipher {

inline constexpr std::size_t keySize = 32;   // AES-256
inline constexpr std::size_t nonceSize = 12; // 96 bits
inline constexpr std::size_t tagSize = 16;   // 128 bits

// AES-256-GCM: nonce, then cipher text, then tag. `associated` is authenticated
// but not stored, so the result opens only with the same associated data.
Bytes seal(std::string_view key, std::string_view plaintext, std::string_view associated);
// Absent when the box is too short, damaged, or made with another key or
// other associated data.
std::optional<Bytes> open(std::string_view key, std::string_view box, std::string_view associated);

} // namespace tolvane::cipher
