#pragma once
#include "support/bytes.hpp"

#include <optional>
#include <span>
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
std::optional<Bytes> open(std::string_view key, Bytes box, std::string_view associated);
// The same, decrypting where the box lies: the plaintext is left in its
// memory after the nonce, and the view of it returned. A blob of megabytes is
// then not copied on the way. What the box holds after a failure is no use.
std::optional<std::string_view> openInPlace(std::string_view key, std::span<char> box,
                                            std::string_view associated);

} // namespace tolvane::cipher
