/*
 * Connects a sample build to a site running on the same computer, while the app keeps using the
 * real host names. load turns the two files the site writes into an access object, and refuses
 * them unless the address passes the loopback check. applyTo then sets up a Soup session with the
 * proxy and the one extra certificate, while forBrowser rewrites addresses for a browser that has
 * neither. The order of `hosts` matters, since its first entry is taken as the site host.
 */
#include "platform/linux/sample_site/sample_site_access.hpp"

#include "build_settings.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "support/files.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tolvane {

namespace {

struct Trust {
    std::vector<std::string> hosts;
    glib::Object<GTlsCertificate> certificate;
};

// Both conditions must hold: the request goes to a listed host, matched in full so that subdomains
// do not count, and the peer shows exactly the stored certificate. Soup asks only about
// certificates that failed its own verification, so false leaves them refused.
bool acceptCertificate(const Trust& trust, SoupMessage* message, GTlsCertificate* peer) {
    GUri* uri = soup_message_get_uri(message);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    const bool ours = host && std::find(trust.hosts.begin(), trust.hosts.end(),
                                        std::string(host)) != trust.hosts.end();
    return ours && g_tls_certificate_is_same(peer, trust.certificate.get());
}

// The limit of five digits keeps stoi from overflowing, and the empty check must precede
// `front()`. "65535" passes, "65536" fails the last comparison, and "0" and "080" fail on the
// leading zero.
bool isPort(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.front() == '0' ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return std::stoi(std::string(text)) <= 65535;
}

bool isLoopbackAddress(const std::string& host) {
    glib::Object<GInetAddress> address{g_inet_address_new_from_string(host.c_str())};
    return address && g_inet_address_get_is_loopback(address.get());
}

// "127.0.0.1:PORT", any 127.0.0.0/8 address, "[::1]:PORT" or "localhost:PORT":
// everything the app sends and the certificate it trusts for the three hosts
// go through this proxy, so it must be on this computer. Addresses only in
// the plain forms inet_pton reads, so that the proxy resolver and WebKit read
// the same one.
bool isLoopbackProxy(std::string_view address) {
    std::string_view host, port;
    bool literal = false;
    // For "[::1]:8080" the "]:" is found at 4, so the host is the three characters from 1, "::1",
    // and the port starts at 6, "8080".
    if (address.starts_with('[')) {
        const auto end = address.find("]:");
        if (end == std::string_view::npos)
            return false;
        host = address.substr(1, end - 1);
        port = address.substr(end + 2);
        literal = host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
    } else {
        // Exactly one colon is allowed here, so an IPv6 address without brackets is turned down
        // instead of being split at the wrong place.
        const auto colon = address.find(':');
        if (colon == std::string_view::npos ||
            address.find(':', colon + 1) != std::string_view::npos)
            return false;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        // The one name accepted. It has to return here, because the literal check below would
        // refuse its letters.
        if (host == "localhost")
            return isPort(port);
        literal = host.find_first_not_of("0123456789.") == std::string_view::npos;
    }
    return literal && isPort(port) && isLoopbackAddress(std::string(host));
}

} // namespace

std::filesystem::path SampleSiteAccess::defaultFolder() {
    // A variable that is set but empty counts as unset, here and for the next one.
    if (const char* folder = std::getenv("TOLVANE_SAMPLE_SITE_STATE"); folder && *folder)
        return folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::filesystem::path(state) / "tolvane-sample-site";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local/state/tolvane-sample-site";
}

std::optional<SampleSiteAccess> SampleSiteAccess::load(const std::filesystem::path& folder,
                                                       std::vector<std::string> hosts) {
    auto address = files::read(folder / "address");
    auto certificate = files::read(folder / "certificate.pem");
    if (!address || !certificate)
        return std::nullopt;
    // Trimming has to come before the check: a line end left after the port would make isPort
    // refuse the address.
    while (!address->empty() && (address->back() == '\n' || address->back() == ' '))
        address->pop_back();
    if (!isLoopbackProxy(*address))
        return std::nullopt;
    SampleSiteAccess access;
    access.proxy = "http://" + *address;
    access.plainOrigin = access.proxy;
    access.certificatePem = std::move(*certificate);
    access.hosts = std::move(hosts);
    return access;
}

std::optional<SampleSiteAccess> SampleSiteAccess::forThisBuild() {
    // The site host goes first, as forBrowser relies on it.
    return load(defaultFolder(), {build::siteHost, build::forumHost, build::learnHost});
}

void SampleSiteAccess::applyTo(SoupSession* session, glib::Connections& signals) const {
    // The null list of exceptions means that no host bypasses the proxy. The session takes its own
    // reference to the resolver.
    glib::Object<GProxyResolver> resolver{g_simple_proxy_resolver_new(proxy.c_str(), nullptr)};
    g_object_set(session, "proxy-resolver", resolver.get(), nullptr);
    // The handlers share this copy, so they do not depend on the access object staying alive.
    auto trust = std::make_shared<Trust>();
    trust->hosts = hosts;
    trust->certificate.reset(g_tls_certificate_new_from_pem(
        certificatePem.c_str(), gssize(certificatePem.size()), nullptr));
    // If the PEM text cannot be read, the session keeps the proxy but gets no extra trust.
    if (!trust->certificate)
        return;
    // Each message's handler goes with the message; the list drops it then.
    signals.add<void(SoupSession*, SoupMessage*)>(
        session, "request-queued", [trust, &signals](SoupSession*, SoupMessage* message) {
            // The certificate signal belongs to the message and not to the session, so each
            // request gets its handler as it is queued. `signals` is captured by reference and
            // must outlive this one.
            signals.add<gboolean(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags)>(
                message, "accept-certificate",
                [trust](SoupMessage* m, GTlsCertificate* peer, GTlsCertificateFlags) {
                    return gboolean(acceptCertificate(*trust, m, peer));
                });
        });
}

std::string SampleSiteAccess::forBrowser(const std::string& address) const {
    if (hosts.empty())
        return address;
    const std::string site = "https://" + hosts.front();
    if (address.size() > site.size() && address.compare(0, site.size(), site) == 0 &&
        (address[site.size()] == '/' || address[site.size()] == '?'))
        return plainOrigin + address.substr(site.size());
    return address;
}

} // namespace tolvane
