/*
 * Builds the HTML of the offline search page and the links that lead to it. searchPage repairs the
 * raw query, remembers it in lastQuery_, asks search_ for hits and then picks one of several
 * bodies by the outcome. Hits are rendered by topicHits and courseHits, whose links point at the
 * saved topic and course pages. Text from the query or the index is escaped before it joins the
 * markup, and marked adds the highlight tags only after that.
 */
#include "offline/markup.hpp"
#include "offline/offline_pages.hpp"
#include "search/page_text.hpp"
#include "support/encoding.hpp"

#include <unicode/utf8.h>

namespace tolvane {

namespace {

constexpr std::string_view formLabel = "Search saved topics and courses";

// The text with every byte that is not UTF-8 replaced, as a browser shows it:
// an address may carry any byte, a page only UTF-8.
std::string validUtf8(std::string_view text) {
    // Valid text, the common case, is copied whole; the loop below runs only when something has to
    // be replaced.
    if (isValidUtf8(text))
        return std::string(text);
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // The macro's index is a 32-bit int here, so the repair covers at most INT32_MAX bytes.
    const auto length = std::int32_t(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        // U8_NEXT moves `at` past one character or one ill-formed sequence and makes c negative
        // for the latter. For the bytes 61 FF 62 the loop yields "a", U+FFFD, "b".
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            out += "\uFFFD";
        else
            out.append(text.substr(std::size_t(start), std::size_t(at - start)));
    }
    return out;
}

} // namespace

// An empty query gives the bare search address. Otherwise the query is percent-encoded, so that
// characters such as & or # in it cannot end the q parameter early.
std::string OfflinePages::searchLink(std::string_view query) {
    if (query.empty())
        return link("search");
    return link("search?q=" + percentEncodeUnreserved(query));
}

// The field is named q to match the address that searchLink builds. The query is escaped because
// it lands inside a quoted attribute.
std::string OfflinePages::searchForm(std::string_view query) {
    // A plain form: the pages run no script, and their policy lets forms go
    // to the search page only.
    return "<form class=\"search\" role=\"search\" method=\"get\" action=\"" + link("search") +
           "\"><input type=\"search\" name=\"q\" value=\"" + escaped(query) + "\" placeholder=\"" +
           std::string(formLabel) + "\" aria-label=\"" + std::string(formLabel) +
           "\"><button type=\"submit\">Search</button></form>";
}

// Escaping has to come first: done afterwards, it would turn the <mark> tags into visible text.
// This relies on the index's markers passing through escaped unchanged.
std::string OfflinePages::marked(std::string_view text) {
    std::string out = escaped(text);
    out = markup::replaceAll(out, search::markStart, "<mark>");
    return markup::replaceAll(out, search::markEnd, "</mark>");
}

std::string OfflinePages::searchPage(std::string_view rawQuery) {
    const std::string query = validUtf8(rawQuery);
    // Kept before the search runs, so it is set whatever the outcome, and in its repaired form.
    lastQuery_ = query;
    std::string body = "<h1>Search saved topics and courses</h1>" + searchForm(query);
    // With no result object at all, the page is just the heading and the form, still holding the
    // query.
    const auto results = search_.search(query);
    if (!results)
        return page("Search", body, false);
    const std::string title = "Search: " + query;
    // Tested before empty(), so that a locked index is not reported as having no matches.
    if (results->status == SearchIndex::Status::locked) {
        body += "<p class=\"empty\">Saved topics and courses can be searched once the keyring is "
                "unlocked.</p>";
        return page(title, body, false);
    }
    // This does not return: the note stands above whatever follows, be it hits or the message that
    // nothing matches.
    if (results->status == SearchIndex::Status::building)
        body += "<p class=\"note\">Still indexing what is saved on this computer: these results "
                "come from part of it.</p>";
    if (results->empty()) {
        body += "<p class=\"empty\">Nothing saved on this computer matches \u201C" +
                escaped(query) + "\u201D.</p>";
        return page(title, body, false);
    }
    std::string topics, courses;
    if (!results->topics.empty()) {
        topics = "<h2>In saved topics</h2>";
        for (const auto& topic : results->topics)
            topics += topicHits(topic);
    }
    if (!results->courses.empty()) {
        courses = "<h2>In saved courses</h2>";
        for (const auto& course : results->courses)
            courses += courseHits(course);
    }
    // Each half is an empty string when it has no hits, so its heading disappears with it and only
    // the order is decided here.
    body += results->coursesFirst ? courses + topics : topics + courses;
    return page(title, body, false);
}

std::string OfflinePages::topicHits(const SearchIndex::TopicHits& topic) {
    const std::string address = "topic/" + std::to_string(topic.id);
    std::string out = "<div class=\"result\"><a class=\"head\" href=\"" + link(address) + "\"><b>" +
                      marked(topic.title) + "</b><span>" +
                      (topic.group.empty() ? std::string("Saved topic")
                                           : escaped(topic.group) + " · saved topic") +
                      "</span></a>";
    for (const auto& post : topic.posts) {
        // The fragment matches the id that topicPage gives each post: topic 42, post 3 links to
        // "topic/42#post_3". A hit whose number is not positive links to the top of the topic and
        // shows no post number.
        const std::string at =
            post.number > 0 ? address + "#post_" + std::to_string(post.number) : address;
        std::string who = marked(post.author);
        if (post.number > 0)
            who += " · post " + std::to_string(post.number);
        out += "<a class=\"hit\" href=\"" + link(at) + "\"><span class=\"who\">" + who +
               "</span><span class=\"snip\">" + marked(post.snippet) + "</span></a>";
    }
    return out + "</div>";
}

std::string OfflinePages::courseHits(const SearchIndex::CourseHits& course) {
    const std::string address = "course/" + markup::idSegment(course.id);
    std::string out = "<div class=\"result\"><a class=\"head\" href=\"" + link(address) + "\"><b>" +
                      escaped(course.title) + "</b><span>Saved course</span></a>";
    for (const auto& item : course.items) {
        // Any kind other than "lesson" is labelled as a practice set.
        const std::string kind = item.kind == "lesson" ? "Lesson" : "Practice set";
        out += "<a class=\"hit\" href=\"" + link(address + "/item/" + markup::idSegment(item.id)) +
               "\"><span class=\"who\">" + kind + " · " + marked(item.title) +
               "</span><span class=\"snip\">" + marked(item.snippet) + "</span></a>";
    }
    return out + "</div>";
}

} // namespace tolvane
