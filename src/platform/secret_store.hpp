#pragma once
#include "support/bytes.hpp"

#include <functional>
#include <optional>
#include <string>

namespace tolvane {

// What a keychain read found. "missing" means the keychain answered and holds
// no such item; "unavailable" means it could not answer (locked, no service,
// refused), so the item may well exist.
enum class SecretStatus { found, missing, unavailable };

struct SecretLookup {
    SecretStatus status = SecretStatus::unavailable;
    std::optional<Bytes> value; // present exactly when status is found
};

// The user's keychain: items found by (service, account). Implementations never
// throw and never wait on the user: no call may raise an unlock prompt or block
// on one. A locked keychain reads as unavailable and refuses writes.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretLookup lookup(const std::string& service, const std::string& account) = 0;
    // Adds an item; true on success. An implementation may answer from what
    // it knows of the keychain and make the change in the background: what it
    // answers afterwards includes the change all the same.
    virtual bool add(const std::string& service, const std::string& account,
                     const std::string& label, const Bytes& value) = 0;
    // Removes every item of (service, account); true only when nothing is left.
    virtual bool remove(const std::string& service, const std::string& account) = 0;

    // Whether the keychain can answer and accept writes now (cheap, no prompt).
    virtual bool available() = 0;
    // Asks the desktop to unlock the keychain with its own prompt and returns at
    // once; the answer arrives through the availability handler.
    virtual void requestUnlock() = 0;
    // Called on the app's event loop each time the keychain becomes available
    // after having been unavailable; a keychain still connecting at start
    // counts as unavailable, so the first usable answer is an event too. One
    // handler; a new one replaces the old.
    virtual void setAvailabilityHandler(std::function<void()> handler) = 0;

    std::optional<Bytes> get(const std::string& service, const std::string& account) {
        return lookup(service, account).value;
    }
};

} // namespace tolvane
