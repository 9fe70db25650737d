// Reading the content folder, and the site host's pages and static files.
#include "content.hpp"
#include "content_text.hpp"

#include "support/files.hpp"

#include <stdexcept>

namespace tolvane::sample {

namespace {

Json readJson(const std::filesystem::path& path) {
    auto text = files::read(path);
    auto value = text ? json::parse(*text) : std::nullopt;
    // A file that can't be read and one that doesn't parse end in the same exception.
    if (!value)
        throw std::runtime_error("cannot read " + path.string());
    return *value;
}

std::string readText(const std::filesystem::path& path) {
    auto text = files::read(path);
    if (!text)
        throw std::runtime_error("cannot read " + path.string());
    return *text;
}

} // namespace

// Loads everything but the assets once, up front. If one of these files fails to load, the
// exception leaves the constructor and no half-filled object exists.
Content::Content(std::filesystem::path folder, Hosts hosts)
    : folder_(std::move(folder)), hosts_(std::move(hosts)) {
    forum_ = readJson(folder_ / "forum.json");
    notifications_ = readJson(folder_ / "notifications.json");
    learn_ = readJson(folder_ / "learn.json");
    member_ = readJson(folder_ / "member.json");
    forumTemplate_ = readText(folder_ / "templates" / "forum.html");
    siteTemplate_ = readText(folder_ / "templates" / "site.html");
}

// The title is escaped here but `text` goes in as markup, which lets `accountPage` pass links.
// Callers must therefore escape any outside value they put into `text`.
Answer Content::plainPage(const std::string& title, const std::string& text, int status) const {
    auto page = replaced(siteTemplate_, "{{title}}", escapeHtml(title));
    return Answer::html(
        replaced(page, "{{body}}", "<h1>" + escapeHtml(title) + "</h1><p>" + text + "</p>"),
        status);
}

Answer Content::accountPage(bool signedIn) const {
    // Escaped here because `plainPage` won't do it. A member without a name gives an empty one.
    const auto name = escapeHtml(json::string(member_, "name").value_or(""));
    return plainPage("Your Tolvane account",
                     signedIn ? "Signed in as " + name + ". <a href=\"/logout\">Sign out</a>"
                              : "Not signed in. <a href=\"/login\">Sign in</a>");
}

// The key and the state travel on as hidden fields, so that `SampleSite::appConnect` finds both
// again under the same names when the button posts the form. Both come from the query, hence the
// escaping inside the attributes.
Answer Content::appConnectPage(const std::string& publicKey, const std::string& state,
                               const std::string& action) const {
    const auto name = escapeHtml(json::string(member_, "name").value_or(""));
    const auto username = escapeHtml(json::string(member_, "username").value_or(""));
    std::string body =
        "<h1>Connect the Tolvane app</h1>"
        "<p>The Tolvane app on this computer asks to sign in to your account. This sample site "
        "has one member.</p>"
        "<form method=\"post\" action=\"" +
        escapeHtml(action) +
        "\">"
        "<input type=\"hidden\" name=\"public_key\" value=\"" +
        escapeHtml(publicKey) + "\"><input type=\"hidden\" name=\"state\" value=\"" +
        escapeHtml(state) + "\"><button id=\"connect\" type=\"submit\">Sign in as " + name +
        "</button> <span class=\"meta\">@" + username + "</span></form>";
    auto page = replaced(siteTemplate_, "{{title}}", "Connect the Tolvane app");
    return Answer::html(replaced(page, "{{body}}", body));
}

std::optional<Answer> Content::asset(const std::string& name) const {
    // The name must pass this check before it is joined to the folder's path. A refused name and
    // an unreadable file give the caller the same empty result.
    if (!safeName(name))
        return std::nullopt;
    // Read anew on each call, so a changed asset shows at once, unlike the page templates held in
    // memory.
    auto bytes = files::read(folder_ / "templates" / name);
    if (!bytes)
        return std::nullopt;
    return Answer{200, mediaType(name) + "; charset=utf-8", *bytes, {}};
}

} // namespace tolvane::sample
