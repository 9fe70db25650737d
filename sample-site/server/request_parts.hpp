// The parts of a request the site's routes read: query values and the body.
#pragma once
#include <libsoup/soup.h>

#include <string>

namespace tolvane::sample {

// "" when the query or the value is absent.
std::string queryValue(GHashTable* query, const char* name);
std::string requestBody(SoupServerMessage* message);

} // namespace tolvane::sample
