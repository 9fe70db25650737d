#pragma once
#include "platform/browser.hpp"
#include "platform/linux/glib_signal.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _SoupSession SoupSession;

namespace tolvane {

// How a sample build reaches the sample site under the real host names: the
// site's loopback proxy, and the one certificate it ends TLS with, trusted for
// the three hosts only. Only a build made with TOLVANE_SAMPLE_SITE uses this.
struct SampleSiteAccess {
    std::string proxy;              // "http://127.0.0.1:PORT"
    std::string plainOrigin;        // "http://127.0.0.1:PORT": the browser's way to the site host
    std::string certificatePem;     // the site's certificate
    std::vector<std::string> hosts; // site, forum and learning host

    // $TOLVANE_SAMPLE_SITE_STATE, else $XDG_STATE_HOME/tolvane-sample-site,
    // else ~/.local/state/tolvane-sample-site: where the running site
    // writes its "address" and "certificate.pem".
    static std::filesystem::path defaultFolder();
    // Absent when the site has not written both files there, or when the
    // address is not a loopback one (127.0.0.0/8, [::1] or localhost).
    static std::optional<SampleSiteAccess> load(const std::filesystem::path& folder,
                                                std::vector<std::string> hosts);
    // The same, for the hosts of this build, from the default folder.
    static std::optional<SampleSiteAccess> forThisBuild();

    // Sends the session's requests through the proxy and accepts the site's
    // certificate, and no other unknown one, for the three hosts.
    // The handlers live no longer than `signals`.
    void applyTo(SoupSession* session, glib::Connections& signals) const;

    // An https address of the site host moved to the plain loopback origin,
    // so that an ordinary browser can open it; other addresses unchanged.
    std::string forBrowser(const std::string& address) const;
};

// A browser that opens the site host's pages through the sample site's
// loopback origin.
class SampleSiteBrowser final : public Browser {
public:
    SampleSiteBrowser(std::unique_ptr<Browser> inner, SampleSiteAccess access)
        : inner_(std::move(inner)), access_(std::move(access)) {}
    bool open(const std::string& address) override {
        return inner_->open(access_.forBrowser(address));
    }

private:
    std::unique_ptr<Browser> inner_;
    SampleSiteAccess access_;
};

} // namespace tolvane
