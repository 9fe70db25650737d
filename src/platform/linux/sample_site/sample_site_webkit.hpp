#pragma once
#include "platform/linux/sample_site/sample_site_access.hpp"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace tolvane {

// Sends every request of the web views' network session through the sample
// site's proxy and trusts its certificate for the three hosts.
void applySampleSiteAccess(const SampleSiteAccess& access, WebKitNetworkSession* session);

} // namespace tolvane
