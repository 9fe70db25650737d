/*
 * Allocates the whole buffer first, then has OpenSSL overwrite it in place.
 */
#include "support/random.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace tolvane {

Bytes randomBytes(std::size_t count) {
    Bytes out(count, '\0');
    // Failure may be 0 or -1, so only 1 passes.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(count)) != 1)
        throw std::runtime_error("the secure random generator failed");
    return out;
}

} // namespace tolvane
