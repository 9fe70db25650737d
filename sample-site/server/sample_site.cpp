#include "sample_site.hpp"

#include "support/encoding.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cctype>
#include <memory>
#include <stdexcept>

namespace tolvane::sample {

namespace {

constexpr int maxArrivals = 20;
constexpr std::size_t maxPublicKey = 8192;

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

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

struct Handshake {
    SampleSite* site;
    SoupServer* server;
    glib::Object<GSocketAddress> local, remote;
    glib::Object<GCancellable> closing;
};

} // namespace

std::optional<Misbehaviour> Misbehaviour::parse(std::string_view list) {
    Misbehaviour out;
    while (!list.empty()) {
        auto end = list.find(',');
        auto word = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (word == "slow")
            out.slow = true;
        else if (word == "429")
            out.tooMany = true;
        else if (word == "500")
            out.failing = true;
        else if (word == "offline")
            out.gone = true;
        else if (word != "none" && !word.empty())
            return std::nullopt;
    }
    return out;
}

std::string Misbehaviour::text() const {
    std::string out;
    auto add = [&](bool on, const char* word) {
        if (on)
            out += (out.empty() ? "" : ",") + std::string(word);
    };
    add(slow, "slow");
    add(tooMany, "429");
    add(failing, "500");
    add(gone, "offline");
    return out.empty() ? "none" : out;
}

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
    GSList* uris = soup_server_get_uris(server_.get());
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, GDestroyNotify(g_uri_unref));
    files::writeAtomically(options_.state / "address", "127.0.0.1:" + std::to_string(port_) + "\n",
                           0644);
}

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
    if (!origin)
        return path == "/login/app" || path == "/_control";
    const auto& h = options_.hosts;
    const std::string plain = ":" + std::to_string(port_);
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

int SampleSite::arrivedNotifications() const {
    auto since = members_.signedInAt();
    if (!since)
        return 0;
    long long timed = 0;
    if (auto elapsed = MemberState::Clock::now() - *since; elapsed >= options_.notifyAfter)
        timed = 1 + (elapsed - options_.notifyAfter) /
                        std::max(options_.notifyEvery, std::chrono::seconds(1));
    return int(std::min<long long>(maxArrivals, timed + extraArrivals_));
}

void SampleSite::send(SoupServerMessage* message, const Answer& answer) {
    soup_server_message_set_status(message, guint(answer.status), nullptr);
    auto* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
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

    if (scheme != "https") {
        // The browser's own way in, and the control address: loopback only.
        // A proxied request for any other plain-HTTP address is refused.
        if (host == "127.0.0.1" || host == "localhost")
            self->send(message, self->plainOrigin(message, path, query));
        else
            self->send(message, Answer::error(403, "This proxy only serves the sample site."));
        return;
    }
    const auto& trouble = self->options_.misbehaviour;
    if (trouble.gone) {
        self->cut(message);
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
    self->send(message, answer);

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

// CONNECT host:443 for one of the three hosts: answer 200, then take over the
// connection, shake hands as that host and serve HTTP inside.
void SampleSite::tunnel(SoupServerMessage* message) {
    GUri* uri = soup_server_message_get_uri(message);
    const std::string host = asciiLower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
    if (!isSiteHost(host) || g_uri_get_port(uri) != 443) {
        soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
        return;
    }
    if (options_.misbehaviour.gone) {
        cut(message);
        return;
    }
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    g_signal_connect(message, "wrote-body", G_CALLBACK(&SampleSite::onTunnelOpen), this);
}

void SampleSite::onTunnelOpen(SoupServerMessage* message, gpointer data) {
    auto* self = static_cast<SampleSite*>(data);
    auto* pending = new Handshake{self, self->server_.get(), {}, {}, {}};
    pending->local.reset(
        G_SOCKET_ADDRESS(g_object_ref(soup_server_message_get_local_address(message))));
    pending->remote.reset(
        G_SOCKET_ADDRESS(g_object_ref(soup_server_message_get_remote_address(message))));
    pending->closing.reset(G_CANCELLABLE(g_object_ref(self->closing_.get())));
    glib::Object<GIOStream> raw{soup_server_message_steal_connection(message)};
    glib::ErrorSlot error;
    // No database: the server never checks client certificates, and this
    // spares reading the system's CA bundle at every handshake.
    auto* tls = static_cast<GIOStream*>(
        g_initable_new(g_tls_backend_get_server_connection_type(g_tls_backend_get_default()),
                       nullptr, error.receive(), "base-io-stream", raw.get(), "certificate",
                       self->tlsCertificate_.get(), "database", nullptr, nullptr));
    if (!tls) {
        delete pending;
        g_io_stream_close(raw.get(), nullptr, nullptr);
        return;
    }
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT,
                                     pending->closing.get(), &SampleSite::onHandshake, pending);
}

void SampleSite::onHandshake(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Handshake> pending(static_cast<Handshake*>(data));
    glib::Object<GIOStream> tls{G_IO_STREAM(source)}; // the reference made above
    glib::ErrorSlot error;
    if (!g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, error.receive()) ||
        g_cancellable_is_cancelled(pending->closing.get()))
        return;
    soup_server_accept_iostream(pending->server, tls.get(), pending->local.get(),
                                pending->remote.get(), nullptr);
}

Answer SampleSite::plainOrigin(SoupServerMessage* message, const std::string& path,
                               GHashTable* query) {
    if (path == "/_control") {
        if (std::string(soup_server_message_get_method(message)) == SOUP_METHOD_POST) {
            const bool given = query && g_hash_table_contains(query, "misbehave");
            const bool notify = query && g_hash_table_contains(query, "notify");
            if (!given && !notify)
                return Answer::error(400, "Say misbehave=LIST or notify=now.");
            if (given) {
                auto wanted = Misbehaviour::parse(queryValue(query, "misbehave"));
                if (!wanted)
                    return Answer::error(400, "Unknown misbehaviour.");
                options_.misbehaviour = *wanted;
            }
            if (notify) {
                if (queryValue(query, "notify") != "now")
                    return Answer::error(400, "Say notify=now.");
                ++extraArrivals_;
            }
        }
        return Answer::json({{"misbehave", options_.misbehaviour.text()},
                             {"notifications", arrivedNotifications()}});
    }
    return siteHost(message, path, query, false);
}

Answer SampleSite::forumHost(const std::string& path, const std::string& rawQuery,
                             GHashTable* query, bool member) {
    const int arrived = arrivedNotifications();
    if (auto answer = content_.forumJson(path, rawQuery, member, arrived))
        return *answer;
    if (path == "/srv/status")
        return Answer{200, "text/plain; charset=utf-8", "ok", {}};
    if (path == "/session/sso") {
        // Only paths of this forum, so the address cannot lead elsewhere.
        const auto back = queryValue(query, "return_path");
        const bool local = back.starts_with("/") && !back.starts_with("//") &&
                           back.find('\\') == std::string::npos;
        return Answer::redirect(local ? back : "/");
    }
    if (path.starts_with("/assets/"))
        if (auto asset = content_.asset(path.substr(8)))
            return *asset;
    return content_.forumPage(path, member, arrived);
}

Answer SampleSite::learnHost(const std::string& path, bool member) {
    if (!member)
        return Answer::error(401, "Sign in to open your courses.");
    if (options_.misbehaviour.tooMany && Content::isCourseItem(path)) {
        auto answer = Answer::error(429, "Slow down, too many requests.");
        answer.headers.emplace_back("Retry-After", "30");
        return answer;
    }
    return content_.learn(path);
}

Answer SampleSite::siteHost(SoupServerMessage* message, const std::string& path, GHashTable* query,
                            bool secure) {
    const std::string method = soup_server_message_get_method(message);
    if (path == "/account/app-connect")
        return appConnect(message, query);
    if (path == "/login/app" && method == SOUP_METHOD_POST)
        return loginApp(message);
    if (!secure)
        return content_.plainPage("Tolvane sample site",
                                  "This address only serves the app-connect page.", 404);
    if (path == "/login/app")
        return redeem(query);
    if (path == "/" || path == "/account")
        return content_.accountPage(signedIn(message));
    if (path == "/login")
        return content_.plainPage("Sign in", "Use the Sign in button of the Tolvane app.");
    if (path == "/logout") {
        auto answer = content_.plainPage("Signed out", "You are signed out of the sample site.");
        answer.headers.emplace_back("Set-Cookie", std::string(sessionCookie) +
                                                      "=; Domain=" + options_.hosts.site +
                                                      "; Path=/; Max-Age=0; Secure; HttpOnly");
        return answer;
    }
    return content_.plainPage("Not found", "There is no such page.", 404);
}

// GET: the page with the button. POST (the button): the demo member's new
// token, encrypted with the app's public key, handed to the app through the
// browser on the tolvane scheme.
Answer SampleSite::appConnect(SoupServerMessage* message, GHashTable* query) {
    const std::string method = soup_server_message_get_method(message);
    if (method != SOUP_METHOD_POST) {
        const auto key = queryValue(query, "public_key");
        const auto state = queryValue(query, "state");
        if (key.empty() || state.empty())
            return content_.plainPage("Connect the Tolvane app",
                                      "Start the sign-in from the Tolvane app.", 400);
        return content_.appConnectPage(key, state, "/account/app-connect");
    }
    glib::HashTable form{soup_form_decode(requestBody(message).c_str())};
    const auto key = queryValue(form.get(), "public_key");
    const auto state = queryValue(form.get(), "state");
    if (key.empty() || key.size() > maxPublicKey || state.empty() || state.size() > 128)
        return content_.plainPage("Connect the Tolvane app",
                                  "The request from the app is incomplete.", 400);
    const auto token = members_.issueToken();
    auto sealed = sealForKey(key, token);
    if (!sealed) {
        members_.endToken(token);
        return content_.plainPage("Connect the Tolvane app",
                                  "The key sent by the app cannot be read.", 400);
    }
    return Answer::redirect(
        "tolvane://auth_redirect?tq=" + percentEncodeUnreserved(base64Encode(*sealed)) +
        "&state=" + percentEncodeUnreserved(state));
}

// {"token"}: a one-time ticket, 401 for an ended token. {"token", "logout":
// true}: ends the token and its sessions.
Answer SampleSite::loginApp(SoupServerMessage* message) {
    auto body = json::parseObject(requestBody(message));
    auto token = body ? json::string(*body, "token") : std::nullopt;
    if (!token)
        return Answer::error(400, "The request has no token.");
    if (json::boolean(*body, "logout") == true) {
        members_.endToken(*token);
        return Answer::json({{"success", "OK"}});
    }
    auto ticket = members_.issueTicket(*token, MemberState::Clock::now());
    if (!ticket)
        return Answer::error(401, "Your sign-in has ended.");
    return Answer::json({{"ticket", *ticket}});
}

// `address` when it is an https address of one of the three hosts, written
// anew from its parsed parts: the raw text can read differently to a browser
// (`https://evil.example\@forum...` is a user name to GUri but a host and a
// path to WebKit). The user name is dropped and any character outside RFC
// 3986's set escaped, so that every reader finds the same host.
std::optional<std::string> SampleSite::siteAddress(const std::string& address) const {
    Uri parsed{g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr)};
    if (!parsed)
        return std::nullopt;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    const int port = g_uri_get_port(parsed.get());
    if (!scheme || asciiLower(scheme) != "https" || !host || !isSiteHost(asciiLower(host)) ||
        (port != -1 && port != 443))
        return std::nullopt;
    Uri rebuilt{g_uri_build(G_URI_FLAGS_ENCODED, "https", nullptr, asciiLower(host).c_str(), -1,
                            g_uri_get_path(parsed.get()), g_uri_get_query(parsed.get()),
                            g_uri_get_fragment(parsed.get()))};
    glib::Owned<char> text{g_uri_to_string(rebuilt.get())};
    std::string out;
    for (const unsigned char c : std::string_view(text.get())) {
        if (std::isalnum(c) ||
            std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

// The ticket address: opens a browser session on the site's domain, so the
// cookie reaches all three hosts, and leads on to `next` when it is an https
// address of the site.
Answer SampleSite::redeem(GHashTable* query) {
    auto session = members_.redeemTicket(queryValue(query, "ticket"), MemberState::Clock::now());
    if (!session)
        return content_.plainPage("Sign-in link expired",
                                  "This sign-in link was used already or is too old.", 403);
    const auto next =
        siteAddress(queryValue(query, "next")).value_or("https://" + options_.hosts.forum + "/");
    auto answer = Answer::redirect(next);
    answer.headers.emplace_back("Set-Cookie", std::string(sessionCookie) + "=" + *session +
                                                  "; Domain=" + options_.hosts.site +
                                                  "; Path=/; Max-Age=2592000; Secure; HttpOnly; "
                                                  "SameSite=Lax");
    return answer;
}

} // namespace tolvane::sample
