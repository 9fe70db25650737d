/*
 * Turns keyring search results into item lists by account and plays writes onto those lists in
 * memory. A search uses the table from attributes(), its results go through addFound(),
 * applyWrite() lays a write over one account's list, and answer() reduces that list to a status
 * and a value.
 */
#include "platform/linux/secret_items.hpp"

#include <algorithm>

namespace tolvane::secrets {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "org.tolvane.mac.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

const SecretSchema* searchSchema() {
    static const SecretSchema value = [] {
        SecretSchema s = *schema();
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        return s;
    }();
    return &value;
}

glib::HashTable attributes(const std::string& service, const std::string* account) {
    glib::HashTable table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    if (account)
        g_hash_table_insert(table.get(), const_cast<char*>("account"),
                            const_cast<char*>(account->c_str()));
    return table;
}

void addFound(Accounts& accounts, GList* found) {
    for (GList* at = found; at; at = at->next) {
        auto* item = SECRET_ITEM(at->data);
        glib::HashTable attrs(secret_item_get_attributes(item));
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attrs.get(), "account"));
        // An item without an account has no key to be filed under. The string belongs to attrs, so
        // it is used only within this turn of the loop.
        if (!account)
            continue;
        Item kept{std::nullopt, bool(secret_item_get_locked(item))};
        if (Value value{secret_item_get_secret(item)}) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            // An unlocked secret without bytes becomes an empty value, not an absent one, so
            // answer() still reports it as found.
            kept.value = Bytes(bytes ? bytes : "", bytes ? length : 0);
        }
        accounts[account].push_back(std::move(kept));
    }
}

bool applyWrite(Items& items, const Write& write) {
    if (write.addition) {
        // The front is the newest place, and answer() returns the first readable value, so this
        // one wins over older items that stay behind it.
        items.insert(items.begin(), Item{write.addition->value, false});
        return true;
    }
    // A locked item cannot be deleted without the member unlocking it.
    std::erase_if(items, [](const Item& item) { return !item.locked; });
    return items.empty();
}

SecretLookup answer(const Items& items) {
    bool lockedItem = false;
    for (const auto& item : items) {
        if (item.value)
            return {SecretStatus::found, item.value};
        // A locked item does not end the search: locked then readable gives found, locked alone
        // gives unavailable, an empty list gives missing.
        lockedItem = lockedItem || item.locked;
    }
    // An item in some other collection that is locked may be the one.
    return {lockedItem ? SecretStatus::unavailable : SecretStatus::missing, std::nullopt};
}

} // namespace tolvane::secrets
