/*
 * Routes a WebKit network session through a custom proxy, then has it accept one PEM certificate
 * for each listed host.
 */
#include "platform/linux/sample_site/sample_site_webkit.hpp"

#include "platform/linux/glib_ptr.hpp"

#include <webkit/webkit.h>

namespace tolvane {

void applySampleSiteAccess(const SampleSiteAccess& access, WebKitNetworkSession* session) {
    auto* settings = webkit_network_proxy_settings_new(access.proxy.c_str(), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
    glib::Object<GTlsCertificate> certificate{g_tls_certificate_new_from_pem(
        access.certificatePem.c_str(), gssize(access.certificatePem.size()), nullptr)};
    // When the PEM text does not parse, the proxy set above stays in force and no host gets an
    // exception.
    if (!certificate)
        return;
    for (const auto& host : access.hosts)
        webkit_network_session_allow_tls_certificate_for_host(session, certificate.get(),
                                                              host.c_str());
}

} // namespace tolvane
