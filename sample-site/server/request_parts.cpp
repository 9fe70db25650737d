// The parts of a request the site's routes read: query values and the body.
#include "request_parts.hpp"

#include "platform/linux/glib_ptr.hpp"

namespace tolvane::sample {

std::string queryValue(GHashTable* query, const char* name) {
    if (!query)
        return "";
    auto* value = static_cast<const char*>(g_hash_table_lookup(query, name));
    return value ? value : "";
}

std::string requestBody(SoupServerMessage* message) {
    glib::Bytes bytes{soup_message_body_flatten(soup_server_message_get_request_body(message))};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", size);
}

} // namespace tolvane::sample
