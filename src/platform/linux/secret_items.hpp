#pragma once
#include "platform/linux/glib_ptr.hpp"
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::secrets {

// The schema items are written with; its name is among their attributes, as
// libsecret does by default.
const SecretSchema* schema();
// The same without matching the schema name: GNOME Keyring cannot match the
// name of an item in a collection that has not been unlocked since the
// daemon started, and would report such an item as not there at all.
const SecretSchema* searchSchema();

// The attributes of (service, account), or of every account of `service`.
// The table borrows the strings; libsecret copies them into the call at once.
glib::HashTable attributes(const std::string& service, const std::string* account = nullptr);

// One item as loaded: its secret, when it could be read.
struct Item {
    std::optional<Bytes> value;
    bool locked = false;
};
using Items = std::vector<Item>;               // the newest first
using Accounts = std::map<std::string, Items>; // one service's items by account

// Adds the items a search found (each with its secret when it is unlocked)
// to `accounts`.
void addFound(Accounts& accounts, GList* found);

// A write accepted and not yet made: an item to add, or (none) the removal of
// every item of (service, account).
struct Write {
    struct Addition {
        std::string label;
        Bytes value;
    };
    std::string service;
    std::string account;
    std::optional<Addition> addition;
    // A removal the caller was told left nothing: an item found locked when
    // it runs makes it fail, to be tried again, rather than be left behind.
    bool mustEmpty = false;
};

// What a write does to the items known; true when nothing of the account is
// left that it should have removed.
bool applyWrite(Items& items, const Write& write);

// The answer to a lookup of an account with these items.
SecretLookup answer(const Items& items);

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// A list of items from a search, each holding a reference.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

} // namespace tolvane::secrets
