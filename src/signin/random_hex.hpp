#pragma once
#include <cstddef>
#include <string>

namespace tolvane {

// `n` bytes from OpenSSL's secure generator as 2·n lower-case hex digits.
// Throws std::runtime_error if the generator fails: a predictable value must
// never stand in for a random one.
std::string randomHex(std::size_t n);

} // namespace tolvane
