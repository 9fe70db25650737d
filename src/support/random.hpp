#pragma once
#include "support/bytes.hpp"

#include <cstddef>

namespace tolvane {

// `count` bytes from OpenSSL's cryptographically secure generator. Throws
// std::runtime_error in the (practically impossible) case that it fails.
Bytes randomBytes(std::size_t count);

} // namespace tolvane
