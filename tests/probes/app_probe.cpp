/*
 * Sits between the app's logic and the real window and network monitor, so that tests can watch
 * and steer a running app through application actions. Calls for the window are remembered, mostly
 * passed on, and followed by publish, which writes the remembered values and the state of the
 * panes as JSON into the state of "probe-state". In the other direction the "probe-" actions
 * click, sign, run scripts, answer questions, force the network off and take screenshots.
 * Asynchronous work holds a bare pointer to the probe, so the destructor cancels it.
 */
#include "app_probe.hpp"

#include "core/section.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

#include <cstdlib>
#include <memory>

namespace tolvane {

namespace {

// Indexed by the raw value of Pane without a check, so a new pane needs its name here in the same
// position. The names are also the keys in the published state and what "probe-script" accepts.
constexpr std::array<const char*, 5> paneNames{"forum", "courses", "chat", "saved", "account"};

const char* paneName(Pane pane) {
    return paneNames[std::size_t(panes::rawValue(pane))];
}

AppProbe* probeOf(gpointer data) {
    return static_cast<AppProbe*>(data);
}

} // namespace

AppProbe::AppProbe(GtkApplication* app, MainWindow& window, NetworkMonitor& monitor)
    : app_(G_APPLICATION(app)), window_(window), monitor_(monitor) {
    // Starts as an empty JSON object, so a reader that comes before the first publish can parse it
    // too.
    state_.reset(g_simple_action_new_stateful("probe-state", nullptr, g_variant_new_string("{}")));
    // Disabled actions ignore activation and outside requests to change their state, while
    // g_simple_action_set_state still works from in here.
    g_simple_action_set_enabled(state_.get(), FALSE);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(state_.get()));
    actions_.push_back("probe-state");

    // A struct local to the constructor has the constructor's access to the probe's members, which
    // free functions used as C callbacks would not get.
    struct Friend {
        static void click(GSimpleAction*, GVariant* name, gpointer data) {
            auto section = sections::fromName(g_variant_get_string(name, nullptr));
            auto delegate = probeOf(data)->delegate_.lock();
            // An unknown section name or a delegate that is gone makes the click do nothing.
            if (section && delegate)
                delegate->sidebarClicked(*section);
        }
        static void sign(GSimpleAction*, GVariant*, gpointer data) {
            if (auto delegate = probeOf(data)->delegate_.lock())
                delegate->command(UiCommand::signButton);
        }
        static void script(GSimpleAction*, GVariant* parameter, gpointer data) {
            const char *pane, *source;
            // "&s" borrows both strings from the parameter, so there is nothing to free and they
            // last only as long as it does.
            g_variant_get(parameter, "(&s&s)", &pane, &source);
            auto* self = probeOf(data);
            // A name that matches no pane runs nothing, and then "scripts" does not go up either.
            for (auto p : panes::allCases)
                if (std::string_view(paneName(p)) == pane)
                    webkit_web_view_evaluate_javascript(self->window_.pane(p).native(), source, -1,
                                                        nullptr, nullptr, self->cancellable_.get(),
                                                        &Friend::scriptDone, self);
        }
        static void scriptDone(GObject* view, GAsyncResult* result, gpointer data) {
            GError* failure = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &failure);
            glib::Error error(failure);
            // After a cancel from the destructor, data points at a destroyed probe, so this check
            // must stay ahead of any use of it.
            if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return; // the probe is gone
            auto* self = probeOf(data);
            if (value) {
                // The result is kept as JSON: 1 + 1 gives 2, while a string keeps its quotes. A
                // value with no JSON form gives null and is told as "undefined".
                glib::Owned<char> text(jsc_value_to_json(value, 0));
                self->scriptResult_ = text ? text.get() : "undefined";
                g_object_unref(value);
            } else {
                self->scriptResult_ = std::string("error: ") + (failure ? failure->message : "");
            }
            // Counts failures too. The same script run twice can leave the same scriptResult, and
            // only this number shows that the second run is done.
            ++self->scripts_;
            self->publish();
        }
        static void answer(GSimpleAction*, GVariant* first, gpointer data) {
            auto* self = probeOf(data);
            // The reply is taken out and the question cleared before the call, so a reply that
            // asks the next question does not have it wiped, and a second answer finds nothing to
            // call.
            if (auto reply = std::exchange(self->answer_, nullptr)) {
                self->question_.reset();
                self->publish();
                reply(g_variant_get_boolean(first));
            }
        }
        static void network(GSimpleAction*, GVariant* online, gpointer data) {
            auto* self = probeOf(data);
            // False forces the app offline; true only lifts that and brings back what the monitor
            // last said.
            self->forcedOffline_ = !g_variant_get_boolean(online);
            self->report();
        }
        static void screenshot(GSimpleAction*, GVariant* path, gpointer data) {
            probeOf(data)->screenshot(g_variant_get_string(path, nullptr));
        }
    };
    // GAction lets through only a parameter of the type declared here, which is why the handlers
    // unpack theirs without a check.
    addAction("probe-click", G_VARIANT_TYPE_STRING, &Friend::click);
    addAction("probe-sign", nullptr, &Friend::sign);
    addAction("probe-script", G_VARIANT_TYPE("(ss)"), &Friend::script);
    addAction("probe-answer", G_VARIANT_TYPE_BOOLEAN, &Friend::answer);
    addAction("probe-network", G_VARIANT_TYPE_BOOLEAN, &Friend::network);
    addAction("probe-screenshot", G_VARIANT_TYPE_STRING, &Friend::screenshot);
}

AppProbe::~AppProbe() {
    g_cancellable_cancel(cancellable_.get());
    // An idle call left in the main loop would run on a destroyed probe. 0 means none is waiting.
    if (pending_)
        g_source_remove(pending_);
    // The application can outlive the probe, and the handlers hold a bare pointer to it.
    for (const auto& name : actions_)
        g_action_map_remove_action(G_ACTION_MAP(app_), name.c_str());
}

void AppProbe::addAction(const char* name, const GVariantType* parameter,
                         void (*activate)(GSimpleAction*, GVariant*, gpointer)) {
    glib::Object<GSimpleAction> action(g_simple_action_new(name, parameter));
    g_signal_connect(action.get(), "activate", G_CALLBACK(activate), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action.get()));
    actions_.push_back(name);
}

void AppProbe::start(Handler handler) {
    // Stored before the monitor starts, so a report made during start already reaches it.
    handler_ = std::move(handler);
    monitor_.start([this](bool reachable) {
        innerReachable_ = reachable;
        report();
    });
}

void AppProbe::report() {
    // Either side can say offline, but both must agree for online: a reachable network with
    // forcedOffline_ set is reported as false.
    const bool reachable = innerReachable_ && !forcedOffline_;
    if (handler_)
        handler_(reachable);
    // Set after the handler has run, so a test that sees the new "online" value knows the app was
    // told.
    reported_ = reachable;
    publish();
}

void AppProbe::setDelegate(std::weak_ptr<WindowUiDelegate> delegate) {
    // The probe keeps its own copy so that its actions can call the delegate directly; the move
    // into the window has to come second.
    delegate_ = delegate;
    window_.setDelegate(std::move(delegate));
}

void AppProbe::buildWindow(const WebViewSettings& settings) {
    // The views must exist before signals can be connected to them below.
    window_.buildWindow(settings);
    for (auto pane : panes::allCases) {
        WebKitWebView* view = window_.pane(pane).native();
        signals_.emplace_back(
            view, glib::connect<void(WebKitWebView*, GParamSpec*)>(
                      view, "notify::uri", [this, pane](WebKitWebView* v, GParamSpec*) {
                          const char* uri = webkit_web_view_get_uri(v);
                          // Each change is added to a list because publish runs at most once per
                          // turn of the loop: an address held only briefly would not show in
                          // "address". A null address is kept as an empty string.
                          visited_[std::size_t(panes::rawValue(pane))].push_back(uri ? uri : "");
                          publish();
                      }));
        signals_.emplace_back(
            view, glib::connect<void(WebKitWebView*, WebKitLoadEvent)>(
                      view, "load-changed", [this, pane](WebKitWebView*, WebKitLoadEvent event) {
                          // WebKit also sends this event after a failed load, so the count is of
                          // loads ended, not of loads that succeeded.
                          if (event == WEBKIT_LOAD_FINISHED)
                              ++loads_[std::size_t(panes::rawValue(pane))];
                          publish();
                      }));
    }
}

void AppProbe::setTitle(const std::string& title) {
    title_ = title;
    window_.setTitle(title);
    publish();
}

void AppProbe::setStatus(const std::string& status) {
    status_ = status;
    window_.setStatus(status);
    publish();
}

void AppProbe::setAccountLine(const std::string& text) {
    accountLine_ = text;
    window_.setAccountLine(text);
    publish();
}

void AppProbe::setSignButtonTitle(const std::string& title) {
    signButton_ = title;
    window_.setSignButtonTitle(title);
    publish();
}

void AppProbe::setSidebarButton(Section section, const SidebarButtonLook& look) {
    // Works in either order when the selection moves from one section to another: if the new one
    // is set first, unselecting the old one no longer matches selected_ and leaves it alone.
    if (look.selected)
        selected_ = section;
    else if (selected_ == section)
        selected_.reset();
    window_.setSidebarButton(section, look);
    publish();
}

void AppProbe::setOverlay(const std::optional<OverlayText>& overlay) {
    overlay_ = overlay;
    window_.setOverlay(overlay);
    publish();
}

void AppProbe::showPane(std::optional<Pane> pane) {
    // Also decides which pane a screenshot draws over the window.
    shown_ = pane;
    window_.showPane(pane);
    publish();
}

void AppProbe::alert(const std::string& message, std::function<void()> closed) {
    // Unlike a question, an alert still goes to the real window, with its closed callback; the
    // list keeps the messages in order.
    alerts_.push_back(message);
    window_.alert(message, std::move(closed));
    publish();
}

// The question is held for "probe-answer" instead of being shown: a dialog
// under Xvfb has nobody to click it.
void AppProbe::confirm(const Confirmation& question, std::function<void(bool first)> reply) {
    question_ = question;
    answer_ = std::move(reply);
    publish();
}

// Coalesced: one state change per turn of the main loop.
void AppProbe::publish() {
    // The call already waiting reads the members when it runs, so it will pick up this change too.
    if (pending_)
        return;
    pending_ = g_idle_add(
        [](gpointer data) {
            auto* self = probeOf(data);
            // Cleared first, because this source ends with the return below: a later change must
            // be able to schedule a new one, and the destructor must not remove an id that is
            // gone.
            self->pending_ = 0;
            Json panes = Json::object();
            // The local panes does not get in the way here: a name before :: is looked up among
            // namespaces and types only.
            for (auto pane : panes::allCases) {
                auto& view = self->window_.pane(pane);
                panes[paneName(pane)] = {
                    {"address", view.address().value_or("")},
                    {"loading", view.isLoading()},
                    {"visited", self->visited_[std::size_t(panes::rawValue(pane))]},
                    {"loads", self->loads_[std::size_t(panes::rawValue(pane))]},
                };
            }
            // Empty optionals become empty strings, except "online", which stays null until the
            // first report because false would already be an answer.
            Json state = {
                {"title", self->title_},
                {"status", self->status_},
                {"accountLine", self->accountLine_},
                {"signButton", self->signButton_},
                {"section", self->selected_ ? std::string(sections::name(*self->selected_)) : ""},
                {"overlay", self->overlay_ ? self->overlay_->title : ""},
                {"shown", self->shown_ ? paneName(*self->shown_) : ""},
                {"question", self->question_ ? self->question_->message : ""},
                {"alerts", self->alerts_},
                {"online", self->reported_ ? Json(*self->reported_) : Json()},
                {"screenshot", self->lastScreenshot_},
                {"scripts", self->scripts_},
                {"scriptResult", self->scriptResult_},
                {"panes", panes},
            };
            // Sent as one string, since an action's state must keep the type it was made with.
            g_simple_action_set_state(self->state_.get(),
                                      g_variant_new_string(state.dump().c_str()));
            return G_SOURCE_REMOVE;
        },
        this);
}

// The window as GTK draws it, with the visible page drawn over its place from
// WebKit's own snapshot: the window's snapshot holds the last frame WebKit
// handed to GTK, which can be older than the page the tests just checked.
// Any client of the session bus can ask, so the file goes only into the
// folder the tests named at start.
void AppProbe::screenshot(const std::string& path) {
    struct Job {
        AppProbe* probe;
        std::string path, file;
    };
    const char* folder = std::getenv("TOLVANE_TEST_PROBE_ARTIFACTS");
    // Without a folder in the environment, or with a path that pathInside does not accept, nothing
    // is drawn and the state says "refused: " with the path.
    const auto file = folder && *folder ? files::pathInside(folder, path) : std::nullopt;
    if (!file) {
        lastScreenshot_ = "refused: " + path;
        publish();
        return;
    }
    if (!shown_) {
        screenshotTaken(path, *file, nullptr);
        return;
    }
    webkit_web_view_get_snapshot(
        window_.pane(*shown_).native(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
        WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable_.get(),
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes back the Job released at the call, so it is freed on the early return as well.
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* failure = nullptr;
            glib::Object<GdkTexture> page(
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &failure));
            glib::Error error(failure);
            if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return; // the probe is gone
            // A snapshot that failed gives a null page, and the window is then saved without it.
            job->probe->screenshotTaken(job->path, job->file, page.get());
        },
        std::make_unique<Job>(Job{this, path, *file}).release());
}

void AppProbe::screenshotTaken(const std::string& path, const std::string& file, GdkTexture* page) {
    // On success the state holds exactly the path asked for, so a test can wait for that value;
    // "failed: a.png" would tell that a.png was not written.
    lastScreenshot_ = saveWindow(file, page) ? path : "failed: " + path;
    publish();
}

bool AppProbe::saveWindow(const std::string& file, GdkTexture* page) {
    GtkWidget* widget = GTK_WIDGET(window_.window());
    const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    // A window that has not been laid out yet has no size to draw.
    if (width <= 0 || height <= 0)
        return false;
    glib::Object<GdkPaintable> paintable(gtk_widget_paintable_new(widget));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
    graphene_rect_t bounds;
    // The page comes after the window in the same snapshot, so it lies on top. shown_ is looked at
    // again because the pane can be hidden while WebKit works, and bounds is filled in only if the
    // last call succeeds.
    if (page && shown_ &&
        gtk_widget_compute_bounds(GTK_WIDGET(window_.pane(*shown_).native()), widget, &bounds))
        gtk_snapshot_append_texture(snapshot, page, &bounds);
    // This uses up the snapshot and gives null if nothing was drawn; otherwise the node is ours to
    // release once it is rendered.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return false;
    glib::Object<GdkTexture> texture(
        gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(widget)), node, nullptr));
    gsk_render_node_unref(node);
    return texture && gdk_texture_save_to_png(texture.get(), file.c_str());
}

} // namespace tolvane
