// The server: listening, requests by host, their origins, sessions, the control address.
#include "sample_site.hpp"
#include "request_parts.hpp"

#include "support/files.hpp"
#include "support/text.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <stdexcept>

namespace tolvane::sample {

namespace {

// Upper limit of arrivedNotifications(), for timed and asked-for arrivals together.
constexpr int maxArrivals = 20;
// Load reports kept for the control address: the newest this many.
constexpr std::size_t maxLoads = 1000;

// Reports the page's load event to the site, from the page itself, so that
// any browser that loads the page reports it the same way.
void withLoadReport(std::string& page) {
    static constexpr std::string_view script =
        "<script>addEventListener('load', () => fetch('/_loaded?page=' + "
        "encodeURIComponent(location.href), {cache: 'no-store'}));</script>";
    // The last closing tag is taken, so that an earlier "</body>" inside the page does not draw
    // the script into the middle. A page without the tag gets the script at its end.
    const auto end = page.rfind("</body>");
    page.insert(end == std::string::npos ? page.size() : end, script);
}

// Finds the first cookie of exactly this name. "a=1; tolvane_session=ab" splits at ';' into two
// items, the leading space of the second is dropped, and "ab" is returned. The '=' has to follow
// the name directly, so "tolvane_session2=x" does not match.
std::optional<std::string> cookie(SoupServerMessage* message, std::string_view name) {
    const char* header =
        soup_message_headers_get_list(soup_server_message_get_request_headers(message), "Cookie");
    if (!header)
        return std::nullopt;
    std::string_view rest(header);
    while (!rest.empty()) {
        auto end = rest.find(';');
        auto item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        if (item.size() > name.size() && item.substr(0, name.size()) == name &&
            item[name.size()] == '=')
            return std::string(item.substr(name.size() + 1));
    }
    return std::nullopt;
}

} // namespace

// The later initializers read options_, not the parameter, which has been moved from by then. This
// relies on options_ being declared before the members built from it, as members are initialized
// in the order of their declaration.
SampleSite::SampleSite(Options options)
    : options_(std::move(options)), content_(options_.content, options_.hosts),
      members_(options_.state / "members.json"),
      certificate_(ensureCertificate(
          options_.state, {options_.hosts.site, options_.hosts.forum, options_.hosts.learn})),
      closing_(g_cancellable_new()) {
    glib::ErrorSlot error;
    tlsCertificate_.reset(g_tls_certificate_new_from_files(
        certificate_.certificate.c_str(), certificate_.key.c_str(), error.receive()));
    if (!tlsCertificate_)
        throw std::runtime_error("cannot read the site certificate: " + error.message());

    server_.reset(soup_server_new("server-header", "tolvane-sample-site", nullptr));
    soup_server_add_handler(server_.get(), nullptr, &SampleSite::onRequest, this, nullptr);
    if (!soup_server_listen_local(server_.get(), guint(options_.port), SOUP_SERVER_LISTEN_IPV4_ONLY,
                                  error.receive()))
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                                 ": " + error.message());
    // With port 0 the system picks the port, so the real one is read back from the listening
    // server. It must be known before the address file is written and before fromOwnPage()
    // compares origins. The list and its URIs belong to the caller and are freed here.
    GSList* uris = soup_server_get_uris(server_.get());
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, GDestroyNotify(g_uri_unref));
    files::writeAtomically(options_.state / "address", "127.0.0.1:" + std::to_string(port_) + "\n",
                           0644);
}

// Cancelling comes first: a TLS handshake still under way then ends in onHandshake() without
// touching the server or this object.
SampleSite::~SampleSite() {
    g_cancellable_cancel(closing_.get());
    soup_server_disconnect(server_.get());
}

bool SampleSite::isSiteHost(std::string_view host) const {
    const auto& h = options_.hosts;
    return host == h.site || host == h.forum || host == h.learn;
}

// A browser names the page a POST comes from in Origin; a page elsewhere
// must not sign the member in or out, mint tickets or switch the site's
// behaviour. Only the addresses non-browser clients post to (the app's own
// libsoup transport to /login/app, curl and the tests to /_control) do without.
bool SampleSite::fromOwnPage(SoupServerMessage* message, std::string_view path) const {
    const char* origin =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
    // Only a missing header gets this exception. The text "null", which browsers send for an
    // opaque origin, goes on to the comparison and matches none of the addresses.
    if (!origin)
        return path == "/login/app" || path == "/_control";
    const auto& h = options_.hosts;
    // Appended, not ":" + std::to_string(): that sets off GCC 12's false
    // -Wrestrict warning in Release builds.
    std::string plain = ":";
    plain += std::to_string(port_);
    for (const auto& own : {"https://" + h.site, "https://" + h.forum, "https://" + h.learn,
                            "http://127.0.0.1" + plain, "http://localhost" + plain})
        if (origin == own)
            return true;
    return false;
}

bool SampleSite::signedIn(SoupServerMessage* message) const {
    auto session = cookie(message, sessionCookie);
    return session && members_.sessionValid(*session);
}

void SampleSite::loaded(SoupServerMessage* message, GHashTable* query) {
    // Whether the member is signed in is judged when the report arrives, by the cookie sent with
    // it, not when the page was served.
    loads_.push_back(Load{queryValue(query, "page"), signedIn(message), g_get_monotonic_time()});
    while (loads_.size() > maxLoads)
        loads_.pop_front();
}

int SampleSite::arrivedNotifications() const {
    // Until a first session is opened nothing arrives, not even what was asked for through the
    // control address.
    auto since = members_.signedInAt();
    if (!since)
        return 0;
    // With the default 60 and 300 seconds, 59 seconds after sign-in give 0, 60 to 359 give 1, and
    // 360 give 2, as 1 + (360 - 60) / 300. The floor of one second keeps a notifyEvery of 0 from
    // dividing by zero.
    long long timed = 0;
    if (auto elapsed = MemberState::Clock::now() - *since; elapsed >= options_.notifyAfter)
        timed = 1 + (elapsed - options_.notifyAfter) /
                        std::max(options_.notifyEvery, std::chrono::seconds(1));
    return int(std::min<long long>(maxArrivals, timed + extraArrivals_));
}

void SampleSite::send(SoupServerMessage* message, const Answer& answer) {
    soup_server_message_set_status(message, guint(answer.status), nullptr);
    auto* headers = soup_server_message_get_response_headers(message);
    // Appending keeps several headers of the same name, such as two Set-Cookie lines.
    // Cache-Control is replaced afterwards, so "no-store" wins over what the answer brought.
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // The body is copied because the answer belongs to the caller and may be gone before libsoup
    // has written it.
    soup_server_message_set_response(message, answer.type.c_str(), SOUP_MEMORY_COPY,
                                     answer.body.data(), answer.body.size());
}

// The network is "gone": the connection ends with no answer at all.
void SampleSite::cut(SoupServerMessage* message) {
    glib::Object<GIOStream> stream{soup_server_message_steal_connection(message)};
    if (stream)
        g_io_stream_close(stream.get(), nullptr, nullptr);
}

void SampleSite::onRequest(SoupServer*, SoupServerMessage* message, const char* rawPath,
                           GHashTable* query, gpointer data) {
    auto* self = static_cast<SampleSite*>(data);
    const std::string method = soup_server_message_get_method(message);
    if (method == SOUP_METHOD_CONNECT) {
        self->tunnel(message);
        return;
    }
    const std::string path = rawPath ? rawPath : "/";
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD &&
        !self->fromOwnPage(message, path)) {
        self->send(message, Answer::error(403, "This request did not come from the site's pages."));
        return;
    }
    GUri* uri = soup_server_message_get_uri(message);
    const std::string scheme = asciiLower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
    const std::string host = asciiLower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
    const std::string rawQuery = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
    // Noted before the scheme is looked at, so a plain-HTTP request that is refused below is
    // listed too. Loopback requests are left out, as they are addressed to the site itself.
    if (host != "127.0.0.1" && host != "localhost")
        self->asked(scheme + "://" + host);

    if (scheme != "https") {
        // The browser's own way in, and the control address: loopback only.
        // A proxied request for any other plain-HTTP address is refused.
        if (host == "127.0.0.1" || host == "localhost")
            self->send(message, self->plainOrigin(message, path, query));
        else
            self->send(message, Answer::error(403, "This proxy only serves the sample site."));
        return;
    }
    // The switches are only looked at from here on, after plain HTTP has returned, so the control
    // address still answers while the three hosts are "gone" and can bring them back.
    const auto& trouble = self->options_.misbehaviour;
    if (trouble.gone) {
        self->cut(message);
        return;
    }
    // Comes before the failing and slow cases, so that reports from error pages are still recorded
    // and none is delayed.
    if (self->options_.recordLoads && path == "/_loaded") {
        self->loaded(message, query);
        self->send(message, Answer{204, "text/plain", "", {}});
        return;
    }
    Answer answer;
    if (trouble.failing)
        answer = Answer::html("<!doctype html><h1>Something went wrong</h1>", 500);
    else if (host == self->options_.hosts.forum)
        answer = self->forumHost(path, rawQuery, query, self->signedIn(message));
    else if (host == self->options_.hosts.learn)
        answer = self->learnHost(path, self->signedIn(message));
    else if (host == self->options_.hosts.site)
        answer = self->siteHost(message, path, query, true);
    else
        answer = Answer::error(404, "Unknown host.");
    // Compares only the start, so a type with a charset after it counts as HTML as well. The 500
    // page goes through here too.
    if (self->options_.recordLoads && answer.type.starts_with("text/html"))
        withLoadReport(answer.body);
    self->send(message, answer);

    // The answer is already set, but libsoup does not write it while the message is paused. The
    // timer holds a reference that keeps the message alive until then and is dropped with the
    // source. The source fires once, and the main context keeps its own reference to it after
    // attaching.
    if (trouble.slow) {
        soup_server_message_pause(message);
        // On the site's own main context, which need not be the default one.
        GSource* later = g_timeout_source_new(guint(self->options_.slowBy.count()));
        g_source_set_callback(
            later,
            [](gpointer m) {
                soup_server_message_unpause(static_cast<SoupServerMessage*>(m));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(message), g_object_unref);
        g_source_attach(later, g_main_context_get_thread_default());
        g_source_unref(later);
    }
}

Answer SampleSite::plainOrigin(SoupServerMessage* message, const std::string& path,
                               GHashTable* query) {
    // Methods other than POST change nothing and get the current state. A POST can carry several
    // of the three keys, which are handled in the order forget, misbehave, notify, and its answer
    // shows the state after them.
    if (path == "/_control") {
        if (std::string(soup_server_message_get_method(message)) == SOUP_METHOD_POST) {
            const bool given = query && g_hash_table_contains(query, "misbehave");
            const bool notify = query && g_hash_table_contains(query, "notify");
            const bool forget = query && g_hash_table_contains(query, "forget");
            if (!given && !notify && !forget)
                return Answer::error(400, "Say misbehave=LIST, notify=now or forget=asked|loads.");
            if (forget) {
                const auto what = queryValue(query, "forget");
                if (what == "asked")
                    asked_.clear();
                else if (what == "loads")
                    loads_.clear();
                else
                    return Answer::error(400, "Say forget=asked or forget=loads.");
            }
            // The list replaces all switches instead of adding to them: "429" after "slow" leaves
            // only tooMany on. A key with an empty value still counts as given and turns
            // everything off.
            if (given) {
                auto wanted = Misbehaviour::parse(queryValue(query, "misbehave"));
                if (!wanted)
                    return Answer::error(400, "Unknown misbehaviour.");
                options_.misbehaviour = *wanted;
            }
            if (notify) {
                if (queryValue(query, "notify") != "now")
                    return Answer::error(400, "Say notify=now.");
                // Adds to the timed arrivals without moving their schedule.
                ++extraArrivals_;
            }
        }
        Json loads = Json::array();
        for (const auto& load : loads_)
            loads.push_back({{"page", load.page}, {"member", load.member}, {"at", load.at}});
        return Answer::json({{"misbehave", options_.misbehaviour.text()},
                             {"notifications", arrivedNotifications()},
                             {"asked", Json(asked_)},
                             {"loads", std::move(loads)}});
    }
    // Every other loopback path gets the site host's pages, through the same siteHost() as inside
    // the tunnel but with `secure` false.
    return siteHost(message, path, query, false);
}

} // namespace tolvane::sample
