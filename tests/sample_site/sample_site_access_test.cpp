// How a sample build finds and reaches the running site: its address and proxy.
#include "site_fixture.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(SampleSiteAccess, TheBrowserReachesOnlyTheSiteHostThroughTheLoopbackOrigin) {
    // Filled in by hand, so forBrowser is tried without a state folder or a running site.
    SampleSiteAccess access;
    access.plainOrigin = "http://127.0.0.1:4000";
    access.hosts = {"tolvane.example", "forum.tolvane.example", "learn.tolvane.example"};
    struct Case {
        const char* address;
        const char* opened;
    };
    // Scheme and whole host must both match before the origin is swapped; path and query are kept.
    // The forum stays as it is although it is in hosts, and tolvane.example.evil shows that a
    // matching beginning is not enough.
    for (auto [address, opened] : {
             Case{"https://tolvane.example/account/app-connect?state=1",
                  "http://127.0.0.1:4000/account/app-connect?state=1"},
             Case{"https://tolvane.example/account", "http://127.0.0.1:4000/account"},
             Case{"https://forum.tolvane.example/latest", "https://forum.tolvane.example/latest"},
             Case{"https://tolvane.example.evil/account", "https://tolvane.example.evil/account"},
             Case{"http://tolvane.example/account", "http://tolvane.example/account"},
         })
        EXPECT_EQ(access.forBrowser(address), opened) << address;
}

TEST(SampleSiteAccess, NeedsTheAddressAndTheCertificateOfARunningSite) {
    testing::TempFolder folder;
    const std::vector<std::string> hosts = {"tolvane.example"};
    // The folder is filled step by step: empty, address only, then both files. Only the last gives
    // an access.
    EXPECT_FALSE(SampleSiteAccess::load(folder.path, hosts));
    files::writeAtomically(folder.path / "address", "127.0.0.1:4000\n", 0644);
    EXPECT_FALSE(SampleSiteAccess::load(folder.path, hosts));
    files::writeAtomically(folder.path / "certificate.pem", "PEM", 0644);
    auto access = SampleSiteAccess::load(folder.path, hosts);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->proxy, "http://127.0.0.1:4000");
    // The certificate is still in place, so the refusal can come only from the user name and the
    // path around an otherwise good address.
    files::writeAtomically(folder.path / "address", "evil@127.0.0.1:4000/x", 0644);
    EXPECT_FALSE(SampleSiteAccess::load(folder.path, hosts));
}

// The app's every request, and the certificate it trusts for the three hosts,
// go through this proxy: only one on this computer is taken.
TEST(SampleSiteAccess, TakesOnlyALoopbackProxy) {
    testing::TempFolder folder;
    // Written once for all cases, so that a refusal below is due to the address alone.
    files::writeAtomically(folder.path / "certificate.pem", "PEM", 0644);
    struct Case {
        const char* address;
        const char* proxy; // nullptr: refused
    };
    for (auto [address, proxy] : {
             Case{"127.0.0.1:4000\n", "http://127.0.0.1:4000"},
             Case{"127.45.6.7:80", "http://127.45.6.7:80"},
             Case{"[::1]:4000", "http://[::1]:4000"},
             Case{"[0:0:0:0:0:0:0:1]:4000", "http://[0:0:0:0:0:0:0:1]:4000"},
             Case{"localhost:65535", "http://localhost:65535"},
             Case{"10.0.0.1:4000", nullptr},
             Case{"0.0.0.0:4000", nullptr},
             Case{"128.0.0.1:4000", nullptr},
             Case{"evil.example:4000", nullptr},
             Case{"127.0.0.1.evil.example:4000", nullptr},
             Case{"localhost.evil.example:4000", nullptr},
             Case{"127.1:4000", nullptr},
             Case{"2130706433:4000", nullptr},
             Case{"[::ffff:127.0.0.1]:4000", nullptr},
             Case{"[2001:db8::1]:4000", nullptr},
             Case{"::1:4000", nullptr},
             Case{"[localhost]:4000", nullptr},
             Case{"[::1%lo]:4000", nullptr},
             Case{"127.0.0.1", nullptr},
             Case{"127.0.0.1:", nullptr},
             Case{"127.0.0.1:0", nullptr},
             Case{"127.0.0.1:65536", nullptr},
             Case{"127.0.0.1:4000/x", nullptr},
             Case{"127.0.0.1:4000 evil.example:80", nullptr},
         }) {
        files::writeAtomically(folder.path / "address", address, 0644);
        auto access = SampleSiteAccess::load(folder.path, {"tolvane.example"});
        if (proxy) {
            // Stops here when nothing was loaded, since the next lines read through access.
            ASSERT_TRUE(access) << address;
            EXPECT_EQ(access->proxy, proxy);
            EXPECT_EQ(access->plainOrigin, proxy);
        } else {
            // The message is built only when the expectation fails, and then access holds a value
            // to read.
            EXPECT_FALSE(access) << address << " taken as " << access->proxy;
        }
    }
}

} // namespace
} // namespace tolvane
