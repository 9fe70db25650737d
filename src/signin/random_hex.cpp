/*
 * Draws the random bytes and spells them as hex digits.
 */
#include "signin/random_hex.hpp"

#include "support/encoding.hpp"
#include "support/random.hpp"

namespace tolvane {

std::string randomHex(std::size_t n) {
    return hexEncode(randomBytes(n));
}

} // namespace tolvane
