/*
 * Checks how CourseSaver puts pictures and sounds into course content as data URIs. dataURI turns
 * one address into such a URI or gives nothing, inlineMedia replaces the addresses in a piece of
 * HTML, and withMediaInside does this for the fields of a lesson or practice set. An address that
 * yields no usable medium stays in the content as it was written. The order and number of requests
 * are checked as well, since they show what is remembered between tags, fields and items.
 */
#include "courses/saver_fixture.hpp"
#include "support/encoding.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

class MediaInliningTest : public testing::SaverTest {
protected:
    // "(failed)" stands for a call that ended in an error, so an error cannot pass for HTML
    // returned unchanged.
    std::string inlined(std::string html) {
        auto ended = run(saver.inlineMedia(std::move(html)));
        return ended.value.value_or("(failed)");
    }
    // Two results are kept apart: nullopt is the normal answer when an address gives no medium,
    // and "(failed)" means that the call itself ended in an error.
    std::optional<std::string> dataURI(std::string source, std::size_t limit) {
        return run(saver.dataURI(std::move(source), limit)).value.value_or("(failed)");
    }
    // `kind` decides which fields are searched: "lesson" and "exercise" have different ones.
    Json withMedia(std::string_view item, std::string kind) {
        return run(saver.withMediaInside(*json::parse(item), std::move(kind)))
            .value.value_or(Json("(failed)"));
    }
    static std::string uri(std::string_view type, std::string_view body) {
        return "data:" + std::string(type) + ";base64," + base64Encode(body);
    }
    void picture(std::string path, std::string body = "PNG", std::string type = "image/png") {
        transport.on(learn(path), Reply::ok(200, std::move(body), std::move(type)));
    }
};

TEST_F(MediaInliningTest, HtmlWithoutMediaIsReturnedUnchangedWithoutRequests) {
    EXPECT_EQ(inlined("<p>Hello <b>there</b></p>"), "<p>Hello <b>there</b></p>");
    // Only src in double quotes is taken, so the first tag is left alone. The second already holds
    // its picture.
    EXPECT_EQ(inlined(R"(<img src='/a.png'><img src="data:image/png;base64,QQ==">)"),
              R"(<img src='/a.png'><img src="data:image/png;base64,QQ==">)");
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(MediaInliningTest, EachAddressIsFetchedOnceAndReplacedEverywhere) {
    picture("/a.png");
    picture("/b.png", "B", "image/png");
    // Tag and attribute names match in any case and keep their spelling, while data-src is not
    // taken for src. /a.png occurs three times but is requested once.
    auto html = inlined(R"(<IMG SRC="/a.png"><img data-src="/lazy.png" src="/b.png">)"
                        R"(<img alt="" src="/a.png"><p>again <img src="/a.png"></p>)");
    const auto a = uri("image/png", "PNG");
    const auto b = uri("image/png", "B");
    EXPECT_EQ(html, R"(<IMG src=")" + a + R"("><img data-src="/lazy.png" src=")" + b +
                        R"("><img alt="" src=")" + a + R"("><p>again <img src=")" + a +
                        R"("></p>)");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/a.png", "/b.png"}));
    // Media requests take the defaults: any type, no origin.
    EXPECT_EQ(transport.sent[0].request.header("Accept"), "*/*");
    EXPECT_FALSE(transport.sent[0].request.header("Origin"));
}

TEST_F(MediaInliningTest, EscapedAmpersandsAreFetchedPlainAndReplacedAsWritten) {
    picture("/img?w=1&h=2");
    // The address has to be decoded for the request, but the HTML can only be searched for it with
    // "&amp;" as written, so both forms are needed.
    EXPECT_EQ(inlined(R"(<img src="/img?w=1&amp;h=2">)"),
              R"(<img src=")" + uri("image/png", "PNG") + R"(">)");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/img?w=1&h=2"}));
}

TEST_F(MediaInliningTest, AddressesOutsideHttpsOrThatFailStayAsTheyWere) {
    transport.on(learn("/missing.png"), Reply::ok(404, "no", "text/plain"));
    transport.on(learn("/page.png"), Reply::ok(200, "<html></html>", "text/html"));
    transport.on(learn("/empty.png"), Reply::ok(200, "", "image/png"));
    transport.on(learn("/lost.png"), Reply::fail());
    const std::string html = R"(<img src="http://x.example/a.png"><img src="/missing.png">)"
                             R"(<img src="/page.png"><img src="/empty.png"><img src="/lost.png">)";
    EXPECT_EQ(inlined(html), html);
    // Four requests for five tags: the http address is not even asked for. The others fail by
    // status, by type, by an empty body and by a lost connection.
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"/missing.png", "/page.png", "/empty.png", "/lost.png"}));
}

TEST_F(MediaInliningTest, DataURIResolvesAndTypesWhatItFetches) {
    picture("/media/x.png", "P", "image/png; charset=binary");
    picture("/media/photo.JPG", "J", "application/octet-stream");
    picture("/media/blob.bin", "B", "application/octet-stream");
    transport.on("https://cdn.example/s.mp3", Reply::ok(200, "S", "audio/mpeg"));
    // A relative address without a leading slash resolves against the root of the learning site,
    // and the "; charset=binary" parameter is dropped from the type.
    EXPECT_EQ(dataURI("media/x.png", 10), uri("image/png", "P"));
    // application/octet-stream says nothing about the medium, so the ending of the address
    // decides, in any case: .JPG gives image/jpeg. The ending .bin names no medium, so the next
    // address gives nothing.
    EXPECT_EQ(dataURI("/media/photo.JPG", 10), uri("image/jpeg", "J"));
    EXPECT_EQ(dataURI("/media/blob.bin", 10), std::nullopt);
    EXPECT_EQ(dataURI("https://cdn.example/s.mp3", 10), uri("audio/mpeg", "S"));
    EXPECT_EQ(dataURI("http://cdn.example/s.mp3", 10), std::nullopt);
    // The http address was turned down without a request; /media/blob.bin was fetched and counts.
    EXPECT_EQ(transport.sent.size(), 4u);
}

TEST_F(MediaInliningTest, AudioIsTakenUpToFifteenMillionBytesAndPicturesUpToFourMillion) {
    // The limits include their own value and count the bytes of the body, not of the longer base64
    // text: 15,000,000 bytes pass although they become 20,000,000 characters.
    const std::string fits(15000000, 'a');
    const std::string over(15000001, 'a');
    transport.on(learn("/fits.mp3"), Reply::ok(200, fits, "audio/mpeg"));
    transport.on(learn("/over.mp3"), Reply::ok(200, over, "audio/mpeg"));
    transport.on(learn("/big.png"), Reply::ok(200, std::string(4000001, 'p'), "image/png"));
    transport.on(learn("/ok.png"), Reply::ok(200, std::string(4000000, 'p'), "image/png"));

    auto html = inlined(R"(<audio src="/fits.mp3"></audio><audio><source src="/over.mp3"></audio>)"
                        R"(<img src="/big.png"><img src="/ok.png">)");
    EXPECT_EQ(html, R"(<audio src=")" + uri("audio/mpeg", fits) +
                        R"("></audio><audio><source src="/over.mp3"></audio><img src="/big.png">)"
                        R"(<img src=")" +
                        uri("image/png", std::string(4000000, 'p')) + R"(">)");
}

TEST_F(MediaInliningTest, AnAddressThatFailedIsTriedAgainWithTheNextTagsLimit) {
    // Too big for a picture, fine as audio: the later audio tag brings it in,
    // and then every occurrence of the attribute text is replaced.
    const std::string clip(4000001, 'c');
    transport.on(learn("/clip.ogg"), Reply::ok(200, clip, "audio/ogg"));
    auto html = inlined(R"(<img src="/clip.ogg"><audio src="/clip.ogg"></audio>)");
    const auto inside = uri("audio/ogg", clip);
    EXPECT_EQ(html, R"(<img src=")" + inside + R"("><audio src=")" + inside + R"("></audio>)");
    EXPECT_EQ(transport.count(learn("/clip.ogg")), 2u);
}

TEST_F(MediaInliningTest, LessonsInlineTheirLanguageContentsAndNote) {
    picture("/a.png");
    auto item = withMedia(R"({"id":"l1",
        "lessonLanguages":[{"content":"<img src=\"/a.png\">"},{"content":5},{"lang":"fr"}],
        "note":"<img src=\"/a.png\">","description":"<img src=\"/a.png\">"})",
                          "lesson");
    const std::string inside = R"(<img src=")" + uri("image/png", "PNG") + R"(">)";
    EXPECT_EQ(item["lessonLanguages"][0]["content"], inside);
    // Content that is not a string, or is absent, is passed over without disturbing its
    // neighbours.
    EXPECT_EQ(item["lessonLanguages"][1]["content"], 5);
    EXPECT_EQ(item["lessonLanguages"][2], Json::parse(R"({"lang":"fr"})"));
    EXPECT_EQ(item["note"], inside);
    EXPECT_EQ(item["description"], R"(<img src="/a.png">)") << "not a lesson field";
    EXPECT_EQ(item["id"], "l1");
    // One map per call of inlineMedia: the same picture in two fields, two fetches.
    EXPECT_EQ(transport.sent.size(), 2u);
}

TEST_F(MediaInliningTest, LessonLanguagesWithANonObjectAreLeftAlone) {
    picture("/a.png");
    const std::string text = R"({"lessonLanguages":[{"content":"<img src=\"/a.png\">"},"x"]})";
    // One element that is not an object leaves the whole array alone, so not even the picture in
    // the first element is requested.
    EXPECT_EQ(withMedia(text, "lesson"), Json::parse(text));
    EXPECT_TRUE(transport.sent.empty());
}

TEST_F(MediaInliningTest, PracticeSetsInlineHtmlFieldsAndTheirImageAddresses) {
    picture("/a.png");
    picture("/q1.png", "Q1");
    picture("/q3.png", "Q3");
    transport.on(learn("/q2.png"), Reply::ok(500, "", "text/plain"));
    auto item = withMedia(R"({
        "questions":[
          {"title":"Plain title with /a.png","settings":{
              "description":"<img src=\"/a.png\">",
              "imageUrls":["/q1.png","/q2.png","/q3.png"]}},
          {"title":"<b>Look</b> <img src=\"/a.png\">","settings":{"imageUrls":["/q1.png",4]}},
          {"title":"<i>no settings</i>"}],
        "description":"<p>Intro <img src=\"/a.png\"></p>"})",
                          "exercise");
    const std::string a = uri("image/png", "PNG");
    EXPECT_EQ(item["questions"][0]["title"], "Plain title with /a.png");
    EXPECT_EQ(item["questions"][0]["settings"]["description"], R"(<img src=")" + a + R"(">)");
    // Each address in imageUrls stands for itself: the one answered 500 keeps its place and its
    // text, and those around it are replaced.
    EXPECT_EQ(item["questions"][0]["settings"]["imageUrls"],
              Json::array({uri("image/png", "Q1"), "/q2.png", uri("image/png", "Q3")}));
    EXPECT_EQ(item["questions"][1]["title"], R"(<b>Look</b> <img src=")" + a + R"(">)");
    EXPECT_EQ(item["questions"][1]["settings"]["imageUrls"], Json::parse(R"(["/q1.png",4])"))
        << "an imageUrls array with a non-string is left alone";
    EXPECT_EQ(item["questions"][2]["title"], "<i>no settings</i>");
    EXPECT_EQ(item["description"], R"(<p>Intro <img src=")" + a + R"("></p>)");
    // In the order of the fields: question by question, then the description.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/a.png", "/q1.png", "/q2.png", "/q3.png",
                                                 "/a.png", "/a.png"}));
}

TEST_F(MediaInliningTest, AddressesABrowserTakesAreFetchedEncodedAndReplacedAsWritten) {
    picture("/media/my%20picture.png", "A");
    // The request carries the bytes as percent codes: %20 for the space, %C3%BC for the two UTF-8
    // bytes of the letter, %5B and %5D for the brackets, and %5E%7C%60 for the three signs in the
    // query.
    picture("/media/%C3%BCber%5B1%5D.png?v=%5E%7C%60", "B");
    // The literal is split after \xBC because "be" would otherwise be read as further hex digits
    // of that escape.
    const std::string html = "<img src=\"/media/my picture.png\">"
                             "<img src=\"/media/\xC3\xBC"
                             "ber[1].png?v=^|`\">";
    EXPECT_EQ(inlined(html), R"(<img src=")" + uri("image/png", "A") + R"("><img src=")" +
                                 uri("image/png", "B") + R"(">)");
    EXPECT_EQ(transport.sent.size(), 2u);
}

TEST_F(MediaInliningTest, OnlyAnAnswerWhoseHeadPromisesAMediumIsRead) {
    picture("/a.png");
    EXPECT_EQ(dataURI("/a.png", 1234), uri("image/png", "PNG"));
    // Refers into transport.sent, so do not use it after a further request has been added to that
    // list.
    const auto& request = transport.sent.at(0).request;
    // The limit given to dataURI goes along with the request, so that the transport knows it too.
    EXPECT_EQ(request.maxBodyBytes, 1234u);
    // wantBody is asked with the status and type of an answer before its body is there. It decides
    // whether reading the body is worth it.
    ASSERT_TRUE(request.wantBody);
    struct Case {
        int status;
        std::string type;
        bool read;
    } cases[] = {
        {200, "image/png", true},
        {200, "audio/ogg; codecs=opus", true},
        {200, "application/octet-stream", true}, // typed by the ".png" of the address
        {200, "", true},
        {200, "video/mp4", false},
        {200, "text/html; charset=utf-8", false},
        {404, "image/png", false},
        {301, "image/png", false},
    };
    // An empty type is still read, because the ending of the address may settle it. Video is
    // refused although it is a medium, and any status here other than 200 is refused whatever the
    // type.
    for (const auto& c : cases)
        EXPECT_EQ(request.wantBody(HttpResponse{c.status, {}, c.type}), c.read)
            << c.status << " " << c.type;

    transport.on(learn("/clip.mp4"), Reply::ok(200, "MP4", "video/mp4"));
    // The same refusal through the whole path: a video address gives nothing, not an error.
    EXPECT_EQ(dataURI("/clip.mp4", 1234), std::nullopt);
}

TEST_F(MediaInliningTest, AnAddressThatGaveNothingIsNotFetchedAgainForTheSameItem) {
    picture("/a.png");
    transport.on(learn("/gone.png"), Reply::ok(404, "", "text/plain"));
    transport.on(learn("/lost.png"), Reply::fail());
    transport.on(learn("/clip.ogg"), Reply::ok(200, std::string(4000001, 'c'), "audio/ogg"));
    auto item = withMedia(R"({
        "questions":[
          {"title":"<img src=\"/gone.png\"><img src=\"/lost.png\"><img src=\"/a.png\">",
           "settings":{"description":"<img src=\"/gone.png\"><img src=\"/clip.ogg\">",
                       "imageUrls":["/gone.png","/lost.png","/clip.ogg"]}},
          {"title":"<img src=\"/lost.png\"><img src=\"/a.png\">"}],
        "description":"<audio src=\"/clip.ogg\"></audio>"})",
                          "exercise");
    // Each failure once; a picture too long for a picture is tried once more
    // as audio, whose limit is larger. What worked is fetched once per field.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/gone.png", "/lost.png", "/a.png", "/clip.ogg",
                                                 "/a.png", "/clip.ogg"}));
    EXPECT_EQ(item["questions"][0]["settings"]["imageUrls"],
              Json::parse(R"(["/gone.png","/lost.png","/clip.ogg"])"));
    EXPECT_EQ(item["description"],
              R"(<audio src=")" + uri("audio/ogg", std::string(4000001, 'c')) + R"("></audio>)");

    // The next item starts afresh.
    transport.sent.clear();
    // /gone.png failed in the last call, but is asked for again, since each call of
    // withMediaInside forgets earlier failures.
    withMedia(R"({"description":"<img src=\"/gone.png\">"})", "exercise");
    EXPECT_EQ(paths(), std::vector<std::string>{"/gone.png"});
}

TEST_F(MediaInliningTest, AnInjectedTypeNeverReachesTheHtml) {
    // The quote in this type would close the src attribute and let the rest become an attribute of
    // its own. The picture is left out altogether; its type is not cut down to image/png, as it is
    // for a plain "; charset" parameter.
    picture("/a.png", "P", "image/png\" onerror=\"alert(1)");
    EXPECT_EQ(inlined(R"(<img src="/a.png">)"), R"(<img src="/a.png">)");
}

} // namespace
} // namespace tolvane
