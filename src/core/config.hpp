#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// The app's settings: the three hosts of the build, base addresses (no trailing
// slash), scheme names, limits and intervals.
namespace Config {

const std::string& forumHost();
const std::string& learnHost();
const std::string& siteHost();
const std::string& forum(); // "https://" + forumHost()
const std::string& learn();
const std::string& site();

inline constexpr std::string_view scheme = "tolvane";
inline constexpr std::string_view offlineScheme = "tqoffline";
inline constexpr int prefetchTopics = 20;
inline constexpr double freshSeconds = 21600; // 6 hours
inline constexpr int maxSavedTopics = 200;
inline constexpr double checkSeconds = 300;                  // 5 minutes
inline constexpr double courseValidSeconds = 2592000;        // 30 days
inline constexpr std::uint64_t courseRequestGap = 700000000; // nanoseconds: 0.7 s

// The short version of the build; "0" when the build gave none.
std::string version();
const std::string& userAgent();
// The forum's single-sign-on address that leads on to `path` once signed in.
std::string forumSso(std::string_view path);

} // namespace Config

} // namespace tolvane
