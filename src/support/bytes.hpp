#pragma once
#include <string>

namespace tolvane {

// Raw bytes: file contents, HTTP bodies, cipher text. Held in a std::string because
// every library the app talks to (nlohmann::json, OpenSSL, GLib) takes one cheaply;
// the name says that the contents need not be text.
using Bytes = std::string;

} // namespace tolvane
