#pragma once
#include "content.hpp"
#include "crypto.hpp"
#include "member_state.hpp"
#include "platform/linux/glib_ptr.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _GCancellable GCancellable;
typedef struct _GAsyncResult GAsyncResult;

namespace tolvane::sample {

// Ways to make the site misbehave on purpose, for tests and demonstrations.
struct Misbehaviour {
    bool slow = false;    // every answer of the three hosts comes late
    bool tooMany = false; // course items answer 429
    bool failing = false; // every answer of the three hosts is a 500
    bool gone = false;    // connections to the three hosts end without an answer

    // A comma-separated list of "slow", "429", "500", "offline"; "" or "none"
    // for none. Absent for an unknown word.
    static std::optional<Misbehaviour> parse(std::string_view list);
    std::string text() const;
};

// The sample site: one SoupServer on a loopback port that
// - serves the site host's pages to a browser under its plain loopback
//   address (http://127.0.0.1:PORT/account/app-connect...), with a control
//   address for the misbehaviour switch (POST /_control?misbehave=LIST) and
//   for a notification that arrives at once (POST /_control?notify=now); its
//   answer also lists every host anything asked the proxy for ("asked"),
//   which POST /_control?forget=asked empties;
// - with `recordLoads`, gives every HTML page of the three hosts a script that
//   reports the page's load event to /_loaded on its own host; the control
//   address lists each report ("loads": the page's address, whether the
//   member was signed in, and when it came on this computer's monotonic
//   clock in microseconds), until POST /_control?forget=loads. Two browsers
//   that load the same pages are timed the same way;
// - acts as an HTTP proxy that accepts CONNECT for exactly the three hosts on
//   port 443, ends TLS itself with the certificate of the state folder and
//   serves the forum, learning and site hosts inside the tunnel.
// A request other than GET or HEAD is only served when its Origin is one of
// the site's own (the three hosts and the loopback origin), or, at the two
// addresses non-browser clients post to (/login/app and /_control), when it
// has none. It runs on the thread-default main context of the thread that
// makes it.
class SampleSite {
public:
    struct Options {
        Content::Hosts hosts;
        std::filesystem::path content;
        // Keeps the certificate, the members' tokens and the "address" file.
        std::filesystem::path state;
        int port = 0; // 0: any free port
        // The first new notification comes this long after the member signs
        // in, then one more at each `notifyEvery`.
        std::chrono::seconds notifyAfter{60};
        std::chrono::seconds notifyEvery{300};
        std::chrono::milliseconds slowBy{3000};
        Misbehaviour misbehaviour;
        bool recordLoads = false;
    };

    // Listens at once; throws std::runtime_error when it cannot. Writes
    // "127.0.0.1:PORT" to the file "address" of the state folder.
    explicit SampleSite(Options options);
    ~SampleSite();
    SampleSite(const SampleSite&) = delete;
    SampleSite& operator=(const SampleSite&) = delete;

    int port() const { return port_; }
    const CertificateFiles& certificate() const { return certificate_; }
    const Misbehaviour& misbehaviour() const { return options_.misbehaviour; }
    void setMisbehaviour(Misbehaviour misbehaviour) { options_.misbehaviour = misbehaviour; }

    static constexpr std::string_view sessionCookie = "tolvane_session";

private:
    static void onRequest(SoupServer*, SoupServerMessage* message, const char* path,
                          GHashTable* query, gpointer self);
    static void onTunnelOpen(SoupServerMessage* message, gpointer self);
    static void onHandshake(GObject* source, GAsyncResult* result, gpointer data);

    void tunnel(SoupServerMessage* message);
    Answer plainOrigin(SoupServerMessage* message, const std::string& path, GHashTable* query);
    Answer siteHost(SoupServerMessage* message, const std::string& path, GHashTable* query,
                    bool secure);
    Answer forumHost(const std::string& path, const std::string& rawQuery, GHashTable* query,
                     bool signedIn);
    Answer learnHost(const std::string& path, bool signedIn);
    Answer appConnect(SoupServerMessage* message, GHashTable* query);
    Answer loginApp(SoupServerMessage* message);
    Answer redeem(GHashTable* query);
    std::optional<std::string> siteAddress(const std::string& address) const;
    bool fromOwnPage(SoupServerMessage* message, std::string_view path) const;
    bool signedIn(SoupServerMessage* message) const;
    int arrivedNotifications() const;
    bool isSiteHost(std::string_view host) const;
    void send(SoupServerMessage* message, const Answer& answer);
    void cut(SoupServerMessage* message);
    // Notes a host the proxy was asked for, as "host:port" for a tunnel and
    // "scheme://host" for a request.
    void asked(std::string what) { asked_.insert(std::move(what)); }
    void loaded(SoupServerMessage* message, GHashTable* query);

    struct Load {
        std::string page;
        bool member = false;
        std::int64_t at = 0; // g_get_monotonic_time()
    };

    Options options_;
    Content content_;
    MemberState members_;
    CertificateFiles certificate_;
    glib::Object<GTlsCertificate> tlsCertificate_;
    glib::Object<SoupServer> server_;
    glib::Object<GCancellable> closing_;
    int port_ = 0;
    int extraArrivals_ = 0; // asked for through the control address
    std::set<std::string> asked_;
    std::deque<Load> loads_; // oldest first
};

} // namespace tolvane::sample
