/*
 * Supplies the hosts, base addresses, version and user agent, derived from the build's settings.
 * The strings returned by reference are function-local statics: each is built on first use,
 * whatever order the program's files are initialised in, and the reference stays good until exit.
 */
#include "core/config.hpp"

#include "build_settings.hpp"
#include "support/encoding.hpp"

namespace tolvane {

namespace Config {

const std::string& forumHost() {
    static const std::string value = build::forumHost;
    return value;
}
const std::string& learnHost() {
    static const std::string value = build::learnHost;
    return value;
}
const std::string& siteHost() {
    static const std::string value = build::siteHost;
    return value;
}
const std::string& forum() {
    static const std::string value = "https://" + forumHost();
    return value;
}
const std::string& learn() {
    static const std::string value = "https://" + learnHost();
    return value;
}
const std::string& site() {
    static const std::string value = "https://" + siteHost();
    return value;
}

std::string version() {
    std::string v = build::version;
    return v.empty() ? "0" : v;
}

const std::string& userAgent() {
    static const std::string value =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.0 Safari/605.1.15 TolvaneMac/" +
        version();
    return value;
}

// The path travels as one query value, so its own "/", "?" and "&" have to be encoded: "/latest"
// goes out as return_path=%2Flatest.
std::string forumSso(std::string_view path) {
    // Encoding letters-and-digits-only cannot fail on bytes, so the "%2F"
    // fallback of a failed encoding never arises here.
    return forum() + "/session/sso?return_path=" + percentEncodeAlphanumerics(path);
}

} // namespace Config

} // namespace tolvane
