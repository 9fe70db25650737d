#include "platform/linux/gio_browser.hpp"

#include "platform/linux/glib_ptr.hpp"

#include <gio/gio.h>

namespace tolvane {

bool GioBrowser::open(const std::string& address) {
    glib::Owned<char> scheme(g_uri_parse_scheme(address.c_str()));
    if (!scheme)
        return false;
    // Inside a sandbox no handler is visible here, yet the portal still opens it.
    const bool sandboxed = g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS);
    glib::Object<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler && !sandboxed)
        return false;
    g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
    return true;
}

} // namespace tolvane
