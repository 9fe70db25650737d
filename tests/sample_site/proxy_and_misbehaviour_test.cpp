// The proxy's hosts and certificate, and the switch that makes the site misbehave.
#include "sign_in_fixture.hpp"

#include <gmock/gmock.h>

#include <chrono>

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using testing::Reply;
using testing::SampleSiteTest;
using ::testing::StartsWith;

TEST_F(SampleSiteTest, TheProxyServesOnlyTheThreeHostsAndOnlyWithItsCertificate) {
    // A refused CONNECT reaches the client as the proxy's 403.
    EXPECT_EQ(fetch("https://elsewhere.example/").status, 403);
    EXPECT_EQ(fetch("http://elsewhere.example/").status, 403);

    // Every host asked for is listed on the control address, until forgotten.
    auto asked = [&] {
        return Json::parse(fetch(plain("/_control"), "GET", "", "", "", plainSession_.get()).body)
            .at("asked");
    };
    EXPECT_EQ(fetch(forum("/srv/status")).status, 200);
    const std::string forumHost(build::forumHost);
    EXPECT_EQ(asked(), Json::array({"elsewhere.example:443", forumHost + ":443",
                                    "http://elsewhere.example", "https://" + forumHost}));
    EXPECT_EQ(
        fetch(plain("/_control?forget=asked"), "POST", "", "", "", plainSession_.get()).status,
        200);
    EXPECT_EQ(asked(), Json::array());

    // The same proxy without trusting the certificate: TLS fails.
    glib::Object<SoupSession> untrusting{soup_session_new()};
    glib::Object<GProxyResolver> resolver{
        g_simple_proxy_resolver_new(access.proxy.c_str(), nullptr)};
    g_object_set(untrusting.get(), "proxy-resolver", resolver.get(), nullptr);
    auto refused = fetch(forum("/latest.json"), "GET", "", "", "", untrusting.get());
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());

    // The certificate is made once and kept in the state folder.
    const auto pem = access.certificatePem;
    stop();
    start();
    EXPECT_EQ(access.certificatePem, pem);
    EXPECT_EQ(fetch(forum("/srv/status")).status, 200);
}

TEST_F(SampleSiteTest, TheMisbehaviourSwitch) {
    const auto cookie = browserSession(signInApp());
    auto status = [&](const std::string& url) { return fetch(url, "GET", "", "", cookie).status; };

    misbehave("500");
    EXPECT_EQ(status(forum("/latest.json")), 500);
    EXPECT_EQ(status(learn("/tq/my-courses")), 500);

    misbehave("429");
    EXPECT_EQ(status(learn("/proxy/course/alm-pt/lesson/l-101")), 429);
    EXPECT_EQ(status(learn("/proxy/course/alm-pt")), 200);
    EXPECT_EQ(status(forum("/latest.json")), 200);

    misbehave("offline");
    auto gone = fetch(forum("/latest.json"), "GET", "", "", cookie);
    EXPECT_EQ(gone.status, 0);
    EXPECT_FALSE(gone.error.empty());
    EXPECT_EQ(fetch(learn("/tq/my-courses"), "GET", "", "", cookie).status, 0);

    misbehave("slow");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(status(forum("/latest.json")), 200);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));

    misbehave("none");
    EXPECT_EQ(status(forum("/latest.json")), 200);
    EXPECT_EQ(fetch(plain("/_control?misbehave=sideways"), "POST", "", "", "", plainSession_.get())
                  .status,
              400);
}

} // namespace
} // namespace tolvane
