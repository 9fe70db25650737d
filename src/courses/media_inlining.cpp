// The media operations of CourseSaver: pictures and audio of an item put inside
// its JSON as data URIs, so that the item shows and plays with no connection.
#include "courses/course_saver.hpp"
#include "courses/media_pattern.hpp"
#include "courses/media_types.hpp"

#include <algorithm>

namespace tolvane {

namespace {

// All or nothing: one element of another type makes the caller leave the whole list as it is. An
// empty list passes, and the caller's loop then has nothing to do.
bool allElements(const Json& list, bool (Json::*is)() const noexcept) {
    return list.is_array() && std::all_of(list.begin(), list.end(),
                                          [is](const Json& element) { return (element.*is)(); });
}

// The member `key` of `object` when it is a string, else null.
Json* stringMember(Json& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? &*found : nullptr;
}

// A string member that may hold HTML: only worth a look when it has a tag.
Json* htmlMember(Json& object, std::string_view key) {
    // Looks at the string in place through a reference, so a long text without tags is not copied
    // just to be skipped.
    Json* text = stringMember(object, key);
    return text && text->get_ref<const std::string&>().find('<') != std::string::npos ? text
                                                                                      : nullptr;
}

} // namespace

// The item is taken by value so that it lives in the coroutine's frame: the pointers and iterators
// into it are held across each wait. Only existing strings are overwritten and no key is added or
// removed, which keeps them valid.
Task<Json> CourseSaver::withMediaInside(Json item, std::string kind) {
    if (!item.is_object())
        co_return item;
    // One memory for the whole item, so an address that failed in one field is known when another
    // field names it again.
    media::FailedFetches failed;
    // Any kind other than "lesson" is handled as a practice set further down.
    if (kind == "lesson") {
        auto languages = item.find("lessonLanguages");
        if (languages != item.end() && allElements(*languages, &Json::is_object)) {
            for (auto& language : *languages) {
                if (Json* content = stringMember(language, "content"))
                    *content = co_await inlineMedia(content->get<std::string>(), failed);
            }
        }
        // There is no test for a tag here; text in which no source is found comes back unchanged.
        if (Json* note = stringMember(item, "note"))
            *note = co_await inlineMedia(note->get<std::string>(), failed);
        co_return item;
    }

    auto questions = item.find("questions");
    if (questions != item.end() && allElements(*questions, &Json::is_object)) {
        for (auto& question : *questions) {
            if (Json* title = htmlMember(question, "title"))
                *title = co_await inlineMedia(title->get<std::string>(), failed);
            auto settings = question.find("settings");
            // The title is already done by now; only the description and the pictures need the
            // settings.
            if (settings == question.end() || !settings->is_object())
                continue;
            if (Json* description = htmlMember(*settings, "description"))
                *description = co_await inlineMedia(description->get<std::string>(), failed);
            auto images = settings->find("imageUrls");
            // These are bare addresses, not HTML, so they go straight to `dataURI` with the
            // picture limit instead of through the pattern.
            if (images != settings->end() && allElements(*images, &Json::is_string)) {
                for (auto& address : *images) {
                    auto uri =
                        co_await dataURI(address.get<std::string>(), media::pictureLimit, failed);
                    // Without a URI the element keeps its address, so the list keeps its length
                    // and order.
                    if (uri)
                        address = std::move(*uri);
                }
            }
        }
    }
    if (Json* description = htmlMember(item, "description"))
        *description = co_await inlineMedia(description->get<std::string>(), failed);
    co_return item;
}

Task<std::string> CourseSaver::inlineMedia(std::string html) {
    // Lasts for this call only, so a later call tries failed addresses afresh.
    media::FailedFetches failed;
    co_return co_await inlineMedia(std::move(html), failed);
}

Task<std::string> CourseSaver::inlineMedia(std::string html, media::FailedFetches& failed) {
    auto found = srcPattern().find(html);
    if (found.empty())
        co_return html;
    media::Replacements uris;
    for (const auto& source : found) {
        // Media already inside need no fetch, and a repeated address is fetched once: three img
        // tags with the same source cost one request, and the single entry replaces all three. A
        // failed address has no entry, so it reaches `dataURI` again, where `failed` decides.
        if (source.address.starts_with("data:") || uris.contains(source.address))
            continue;
        auto uri = co_await dataURI(source.address, media::limitForTag(source.tag), failed);
        // Keyed by the address as written in the HTML, not by the parsed URL, because
        // `replaceSources` looks up the raw text between the quotes.
        if (uri)
            uris.emplace(source.address, std::move(*uri));
    }
    co_return media::replaceSources(html, uris);
}

Task<std::optional<std::string>> CourseSaver::dataURI(std::string source, std::size_t limit) {
    media::FailedFetches failed;
    co_return co_await dataURI(std::move(source), limit, failed);
}

Task<std::optional<std::string>> CourseSaver::dataURI(std::string source, std::size_t limit,
                                                      media::FailedFetches& failed) {
    auto url = media::mediaUrl(source);
    // Failures are looked up by parsed URL together with the limit, the same pair that is recorded
    // below.
    if (!url || !failed.worthTrying(url->string(), limit))
        co_return std::nullopt;
    // Only a body that can become a data URI is read, and never past the limit:
    // a lesson's video or a huge file is left on the server.
    Forum::BodyLimit bodyLimit{limit, [url = *url](const HttpResponse& head) {
                                   return media::isMediaHead(head.status, head.contentType, url);
                               }};
    std::optional<HttpResponse> response;
    try {
        response = co_await forum_.fetch(url->string(), "*/*", std::nullopt, std::move(bodyLimit));
    } catch (const std::exception&) {
        // What cannot be fetched keeps its address.
    }
    std::optional<std::string> uri;
    // A body cut off at the limit or refused by its head can come with status 200 too, so the
    // status alone is not enough; part of a picture must not become a URI.
    if (response && response->status == 200 && response->bodyRead == HttpResponse::BodyRead::whole)
        uri = media::dataURIFor(response->body, response->contentType, *url, limit);
    if (!uri) {
        // Every way of ending without a URI past the first check is recorded here, including a
        // transport error, which leaves `response` empty and the flag false. Only a body that ran
        // past the limit sets the flag.
        failed.record(url->string(), limit,
                      response && response->bodyRead == HttpResponse::BodyRead::tooLong);
    }
    co_return uri;
}

} // namespace tolvane
