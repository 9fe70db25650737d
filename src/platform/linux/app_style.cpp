/*
 * Gives the app its colours in two independent ways. installAppStyle fills the palette into the
 * style sheet template and adds the result to a display. ColorSchemeFollower keeps GTK's dark
 * preference in step with the desktop portal: it subscribes to setting changes, then asks for the
 * current value, and both paths end in apply. The follower changes the process's default
 * GtkSettings rather than a single window.
 */
#include "platform/linux/app_style.hpp"

#include "core/palette.hpp"
#include "platform/linux/glib_ptr.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

namespace {

// The style sheet; each {name} is a colour of the brand palette. Text sizes are
// in rem, the desktop's text size (1rem is 13.33px at the usual 10 pt), so
// they grow with the desktop's text scaling.
constexpr std::string_view sheet = R"(
.sidebar { background-color: {navy}; }
.sidebar .app-name { color: {white}; font-size: 1.275rem; font-weight: bold; }
.sidebar .heading { color: {onNavyMuted}; font-size: 0.7875rem; font-weight: 600; }
.sidebar button.section { background: none; border: none; box-shadow: none; outline-color: {accent};
  border-radius: 7px; min-height: 32px; padding: 0 6px; color: {onNavy}; font-size: 1.0125rem; font-weight: normal; }
.sidebar button.section:hover { background-color: {hover}; }
.sidebar button.section:focus-visible { outline: 2px solid {accent}; outline-offset: -2px; }
.sidebar button.section.selected { background-color: {navyMid}; color: {white}; font-weight: 600; }
.sidebar button.section image { color: {onNavy}; }
.sidebar button.section.selected image { color: {brass}; }
.sidebar .account-line { color: {onNavyMuted}; font-size: 0.9rem; }
.sidebar button.sign { min-height: 30px; padding: 2px 14px; }
.toolbar-row { min-height: 38px; padding: 0 12px 0 10px; }
.toolbar-row button { min-width: 28px; min-height: 28px; padding: 0; }
.toolbar-row .page-title { font-size: 1.0125rem; font-weight: 600; }
.toolbar-row .status { font-size: 0.9rem; }
.signed-out { background-color: @theme_bg_color; }
.signed-out .overlay-title { font-size: 1.5rem; font-weight: bold; }
.signed-out .overlay-text { font-size: 1.05rem; }
)";

std::string css() {
    // Hovering uses the selected row's colour at 0.55 alpha, so a hovered row looks like a fainter
    // selection.
    Colour hover = Palette::navyMid;
    hover.alpha = 0.55;
    // The braces are part of each name, so "{navy}" does not match inside "{navyMid}" and the
    // order of the entries does not matter.
    const std::pair<std::string_view, Colour> colours[] = {
        {"{navy}", Palette::navy},     {"{navyMid}", Palette::navyMid},
        {"{accent}", Palette::accent}, {"{brass}", Palette::brass},
        {"{onNavy}", Palette::onNavy}, {"{onNavyMuted}", Palette::onNavyMuted},
        {"{white}", Palette::white},   {"{hover}", hover},
    };
    std::string text(sheet);
    // The search resumes where the replacement begins, not after it, so a colour's text must never
    // contain its own placeholder or the loop would not end.
    for (const auto& [name, colour] : colours)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, name.size(), cssColour(colour));
    return text;
}

} // namespace

void installAppStyle(GdkDisplay* display) {
    glib::Object<GtkCssProvider> provider(gtk_css_provider_new());
    // This local string hides the template of the same name; it is the text with the colours
    // filled in.
    const std::string sheet = css();
    gtk_css_provider_load_from_data(provider.get(), sheet.c_str(), -1);
    // The display takes its own reference to the provider, so the local one may go. Application
    // priority places these rules above the theme's and below the user's own style sheet.
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

ColorSchemeFollower::ColorSchemeFollower()
    : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // Without a session bus there is nothing to follow, and GTK's dark preference is left as it
    // stands.
    if (!bus_)
        return;
    // Subscribed before the current value is requested, so a change made while that request is
    // under way still arrives.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
        "SettingChanged", "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           gpointer) {
            // Any program on the bus may send this signal, in any shape.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)")))
                return;
            const char *space = nullptr, *key = nullptr;
            GVariant* value = nullptr;
            // "&s" borrows the strings from params, while "v" returns a new reference, which
            // `held` releases at the end of the handler.
            g_variant_get(params, "(&s&sv)", &space, &key, &value);
            glib::Variant held(value);
            if (g_str_equal(space, "org.freedesktop.appearance") &&
                g_str_equal(key, "color-scheme"))
                apply(value);
        },
        nullptr, nullptr);
    GDBusConnection* bus = bus_.get();
    // The first value is read asynchronously, so a slow portal does not hold up the constructor;
    // the call gives up after 3000 milliseconds.
    read_ = glib::Call(
        [bus](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            g_dbus_connection_call(
                bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.Settings", "Read",
                g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, cancellable, done, data);
        },
        [](GObject* source, GAsyncResult* result) {
            glib::Variant reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            // On an error or a timeout there is no reply, and the preference stays unchanged until
            // a signal comes.
            if (!reply)
                return;
            glib::Variant value(g_variant_get_child_value(reply.get(), 0));
            apply(value.get());
        });
}

ColorSchemeFollower::~ColorSchemeFollower() {
    // The bus connection is shared by the whole process and can outlive this object, so the
    // handler has to be removed explicitly.
    if (subscription_)
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ColorSchemeFollower::apply(GVariant* value) {
    // Unwrap the nested variants, keeping each level owned.
    glib::Variant level(g_variant_ref(value));
    // The value may arrive wrapped in one or more variants: a uint32 1 inside two of them takes
    // two rounds to reach. The inner value is fetched with its own reference before reset lets go
    // of the outer one.
    while (g_variant_is_of_type(level.get(), G_VARIANT_TYPE_VARIANT))
        level.reset(g_variant_get_variant(level.get()));
    // Only a uint32 equal to 1 means dark. Any other number or type turns the dark preference off;
    // the type check must come first, as g_variant_get_uint32 requires that type.
    const bool dark = g_variant_is_of_type(level.get(), G_VARIANT_TYPE_UINT32) &&
                      g_variant_get_uint32(level.get()) == 1;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

} // namespace tolvane
