/*
 * Connects one WebKitWebView to a delegate: the constructor builds the view and hooks its signals,
 * and the handlers turn them into plain facts, hand these to the delegate and give its answer back
 * to WebKit. A load goes from load() through the policy decisions to the load events, while a
 * timer limits its length and requested_, shown_ and told_ settle which address changes are worth
 * telling. Dialogs, file choosers and scripts are answered later, so their replies hold what they
 * need themselves. The delegate is held weakly and may be gone at any signal; most handlers then
 * leave WebKit to its default.
 */
#include "platform/linux/web_pane.hpp"

#include "platform/linux/glib_async.hpp"
#include "support/log.hpp"

namespace tolvane {

namespace {

// Connection failures: no route, refused, unknown host, a connect that never
// completed, and the pane's own time limit.
bool isConnectionFailure(const GError* error) {
    // The whole resolver domain counts, whatever the code, since any failure to look up a name
    // means the host was not reached.
    if (error->domain == G_RESOLVER_ERROR)
        return true;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_HOST_NOT_FOUND:
        case G_IO_ERROR_CANCELLED: // WebKit gives up a stalled connect this way
            return true;
        default:
            return false;
        }
    }
    // Of WebKit's own network errors only the transport one counts. A load stopped on purpose ends
    // with WebKit's cancelled code, which gives false here.
    return error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
}

// A missing request, a null address and an empty one all become nullopt, so callers have one case
// of "no address" to handle.
std::optional<std::string> uriOf(WebKitURIRequest* request) {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri || !*uri)
        return std::nullopt;
    return std::string(uri);
}

} // namespace

// When relatedTo is given, it must have been made with the same session: the view takes its
// network session from the related one, but the download handler below listens on the session
// passed here.
WebPane::WebPane(WebSession& session, const WebViewSettings& settings,
                 std::chrono::milliseconds loadLimit, const WebPane* relatedTo)
    : loadLimit_(loadLimit), self_(std::make_shared<WebPane*>(this)) {
    // The policies, like the related view and the content manager, can only be given to a view
    // while it is being made, which is why both branches pass them to g_object_new.
    glib::Object<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    GObject* view = nullptr;
    if (relatedTo) {
        // The related view brings its context, network session and web
        // process; its settings and script are the same objects, made once.
        WebKitWebView* other = relatedTo->native();
        view = G_OBJECT(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "related-view", other, "user-content-manager",
            webkit_web_view_get_user_content_manager(other), "settings",
            webkit_web_view_get_settings(other), "website-policies", policies.get(), nullptr));
    } else {
        glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
        if (!settings.userScript.empty()) {
            WebKitUserScript* script = webkit_user_script_new(
                settings.userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
            // The manager takes its own reference to the script, so the one from
            // webkit_user_script_new is given up right after.
            webkit_user_content_manager_add_script(content.get(), script);
            webkit_user_script_unref(script);
        }
        glib::Object<WebKitSettings> options(webkit_settings_new());
        webkit_settings_set_user_agent(options.get(), settings.userAgent.c_str());
        webkit_settings_set_enable_fullscreen(options.get(), TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(options.get(), TRUE);
        webkit_settings_set_media_playback_requires_user_gesture(options.get(), FALSE);
        view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session.context(),
                                     "network-session", session.network(), "user-content-manager",
                                     content.get(), "settings", options.get(), "website-policies",
                                     policies.get(), nullptr));
    }
    // A new widget has only a floating reference, which the first container would claim. The pane
    // takes it instead, because it goes on using the view whether or not it sits in a window.
    view_ = glib::sunk(WEBKIT_WEB_VIEW(view));
    auto* v = view_.get();

    // The handlers capture a bare this, so they must be disconnected before the pane's members go;
    // the destructor sees to that.
    signals_.add<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
        v, "decide-policy",
        [this](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t) {
            return decide(d, t);
        });
    signals_.add<void(WebKitWebView*, WebKitLoadEvent)>(
        v, "load-changed", [this](WebKitWebView*, WebKitLoadEvent e) { loadChanged(e); });
    signals_.add<gboolean(WebKitWebView*, WebKitLoadEvent, char*, GError*)>(
        v, "load-failed", [this](WebKitWebView*, WebKitLoadEvent e, char* uri, GError* error) {
            return loadFailed(e, uri, error);
        });
    signals_.add<void(WebKitWebView*, GParamSpec*)>(v, "notify::title",
                                                    [this](WebKitWebView*, GParamSpec*) {
                                                        if (auto d = delegate_.lock())
                                                            d->titleChanged(*this);
                                                    });
    signals_.add<void(WebKitWebView*, GParamSpec*)>(
        v, "notify::uri", [this](WebKitWebView*, GParamSpec*) { uriChanged(false); });
    signals_.add<gboolean(WebKitWebView*, WebKitScriptDialog*)>(
        v, "script-dialog",
        [this](WebKitWebView*, WebKitScriptDialog* dialog) { return scriptDialog(dialog); });
    signals_.add<gboolean(WebKitWebView*, WebKitFileChooserRequest*)>(
        v, "run-file-chooser",
        [this](WebKitWebView*, WebKitFileChooserRequest* r) { return chooseFiles(r); });
    // Web notifications, camera, microphone, location: the app asks for none.
    signals_.add<gboolean(WebKitWebView*, WebKitPermissionRequest*)>(
        v, "permission-request", [](WebKitWebView*, WebKitPermissionRequest* r) {
            // Denying answers the request, and TRUE keeps WebKit's default handler from answering
            // it again.
            webkit_permission_request_deny(r);
            return TRUE;
        });
    // Downloads of every view start at the session; this view's own that its
    // gate refuses (a link with a download attribute) are cancelled there.
    signals_.add<void(WebKitNetworkSession*, WebKitDownload*)>(
        session.network(), "download-started", [this](WebKitNetworkSession*, WebKitDownload* d) {
            if (webkit_download_get_web_view(d) == view_.get() &&
                !downloads_.allowsStart(uriOf(webkit_download_get_request(d)).value_or("")))
                webkit_download_cancel(d);
        });
    signals_.add<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
        v, "web-process-terminated",
        [this](WebKitWebView*, WebKitWebProcessTerminationReason reason) { processGone(reason); });
    signals_.add<gboolean(WebKitWebView*)>(v, "enter-fullscreen", [this](WebKitWebView*) {
        if (onFullScreen)
            onFullScreen(true);
        // FALSE lets WebKit carry on and make the element full screen itself; the callback is only
        // told. Leaving works the same way.
        return FALSE;
    });
    signals_.add<gboolean(WebKitWebView*)>(v, "leave-fullscreen", [this](WebKitWebView*) {
        if (onFullScreen)
            onFullScreen(false);
        return FALSE;
    });
}

// Script replies still on their way share self_, so clearing the pointer inside it tells them the
// pane is gone. The timer and the signal handlers hold a bare pointer to the pane and must be
// stopped while its members still exist.
WebPane::~WebPane() {
    *self_ = nullptr;
    stopTimer();
    signals_.clear();
}

void WebPane::load(const std::string& address) {
    // Both notes are made before WebKit is asked, so that the address changes and policy decisions
    // this load causes already find them in place.
    requested_ = true;
    starts_.appLoading(address);
    webkit_web_view_load_uri(view_.get(), address.c_str());
}

std::optional<std::string> WebPane::address() const {
    const char* uri = webkit_web_view_get_uri(view_.get());
    if (!uri || !*uri)
        return std::nullopt;
    return std::string(uri);
}

std::string WebPane::title() const {
    const char* title = webkit_web_view_get_title(view_.get());
    return title ? title : "";
}

// TRUE means the decision has been answered here with use, ignore or download; FALSE leaves it to
// WebKit. Take a clicked link to a file the view cannot show: the navigation passes the delegate
// and is noted in downloads_, then its response comes through here again, passes the delegate a
// second time, and is downloaded or dropped as downloads_ says.
gboolean WebPane::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    auto delegate = delegate_.lock();
    if (!delegate)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        NewWindowRequest request{uriOf(webkit_navigation_action_get_request(action)),
                                 webkit_navigation_action_is_user_gesture(action) != FALSE};
        // WebKit opens no window of its own. The facts were copied out first, and what becomes of
        // the address is up to the delegate.
        webkit_policy_decision_ignore(decision);
        delegate->newWindowRequested(*this, request);
        return TRUE;
    }
    NavigationAction facts;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        facts.address = uriOf(webkit_navigation_action_get_request(action));
        facts.stage = NavigationStage::navigation;
        facts.linkActivated = webkit_navigation_action_get_navigation_type(action) ==
                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        facts.userGesture = webkit_navigation_action_is_user_gesture(action);
        facts.redirect = webkit_navigation_action_is_redirect(action);
#if WEBKIT_CHECK_VERSION(2, 56, 0)
        facts.frame = webkit_navigation_action_is_for_main_frame(action) ? NavigationFrame::main
                                                                         : NavigationFrame::sub;
#else
        facts.frame = NavigationFrame::unknown; // WebKit cannot tell before the response
#endif
        // Told before the delegate judges, so starts_ also hears of navigations that are then
        // cancelled.
        starts_.note(facts);
    } else {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        facts.address = uriOf(webkit_response_policy_decision_get_request(response));
        facts.stage = NavigationStage::response;
        // At this stage WebKit does know the frame, whichever version is in use; whatever is not
        // the main frame's own document counts as sub.
        facts.frame = webkit_response_policy_decision_is_main_frame_main_resource(response)
                          ? NavigationFrame::main
                          : NavigationFrame::sub;
        starts_.note(facts);
    }
    // A cancelled navigation ends here, so downloads_ learns only of those the delegate let
    // through.
    if (delegate->decideNavigation(*this, facts) == NavigationDecision::cancel) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const std::string address = facts.address.value_or("");
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        downloads_.navigation(address, facts.userGesture, facts.frame);
        webkit_policy_decision_use(decision);
    } else if (webkit_response_policy_decision_is_mime_type_supported(
                   WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        downloads_.shown(address);
        webkit_policy_decision_use(decision);
    } else if (downloads_.allowsResponse(address, facts.frame == NavigationFrame::main)) {
        // Answering a response takes over WebKit's default, which downloads
        // what the view cannot show.
        webkit_policy_decision_download(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// The timer runs from the start to the finish, not just to the commit: with a limit of 60 seconds,
// a page that arrives after 5 but is still loading at 60 is stopped. WebKit sends the finished
// event after a failure too, so loadFinished then follows loadFailed.
void WebPane::loadChanged(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
        startTimer();
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        requested_ = false;
        shown_ = address().value_or("");
    } else if (event == WEBKIT_LOAD_FINISHED) {
        stopTimer();
        requested_ = false;
        // A load that failed or was dropped leaves the view where it was: say
        // so if the last address told was the one that never arrived.
        uriChanged(true);
        if (auto d = delegate_.lock())
            d->loadFinished(*this);
    }
}

// Suppose A is shown and the delegate was told of B, which then fails. The finished event calls
// this with settled true, finds A in the view and B in told_, and tells A. Without settled, the
// return to A would be held back for as long as a load() is pending.
void WebPane::uriChanged(bool settled) {
    const std::string now = address().value_or("");
    if (requested_ && !settled && now == shown_ && now != told_)
        // When load() replaces a load still on its way, WebKit puts the shown
        // page's address back for a moment before the new load starts; that
        // page was not opened again.
        return;
    if (settled || (!requested_ && !webkit_web_view_is_loading(view_.get())))
        shown_ = now; // also a page's own history change
    if (now == told_)
        return;
    // Recorded before the delegate is called, so a further change set off from inside
    // addressChanged is compared with the address it is just being told.
    told_ = now;
    if (auto d = delegate_.lock())
        d->addressChanged(*this);
}

gboolean WebPane::loadFailed(WebKitLoadEvent event, const char* uri, GError* error) {
    stopTimer();
    LoadFailure failure;
    // The exchange comes first so that the flag is cleared whatever the error says. A load stopped
    // by the timer reports a mere cancellation, and only the flag makes it count as a lost
    // connection.
    failure.kind = std::exchange(timedOut_, false) || isConnectionFailure(error)
                       ? LoadFailureKind::connection
                       : LoadFailureKind::other;
    // The event is the stage the load had reached. Before the commit the earlier page is still in
    // the view; after it, part of the new one may already be there.
    failure.provisional = event != WEBKIT_LOAD_COMMITTED;
    if (uri && *uri)
        failure.address = uri;
    failure.description = error ? error->message : "";
    // Kept until the end because the return value depends on it too: with no delegate to show
    // something else, WebKit's error page is let through.
    auto delegate = delegate_.lock();
    if (delegate)
        delegate->loadFailed(*this, failure);
    // The controller shows something else for a lost connection; WebKit's own
    // error page would replace it.
    return delegate && failure.kind == LoadFailureKind::connection;
}

void WebPane::processGone(WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "went over its memory limit"
                          : "was ended";
    const auto page = address();
    Log::failure("web", std::string("the web process of ") +
                            (page ? Log::address(*page) : std::string("a blank pane")) + " " + why +
                            "; loading the page again");
    // The load being timed ended with its process; the reload gets a fresh timer from its own
    // started event. A pane without an address has nothing to reload.
    stopTimer();
    if (page)
        webkit_web_view_reload(view_.get());
}

void WebPane::startTimer() {
    stopTimer();
    // A mark left by an earlier load must not turn this load's failure into a time-out.
    timedOut_ = false;
    timer_ = g_timeout_add(
        guint(loadLimit_.count()),
        [](gpointer data) {
            auto* self = static_cast<WebPane*>(data);
            // The source ends by itself when this returns, so its id is forgotten first; otherwise
            // a later stopTimer() would remove an id that no longer exists. timedOut_ is likewise
            // set before the stop, as loadFailed() reads it.
            self->timer_ = 0;
            self->timedOut_ = true;
            webkit_web_view_stop_loading(self->view_.get());
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebPane::stopTimer() {
    if (timer_)
        g_source_remove(std::exchange(timer_, 0));
}

// Only alerts and confirmations go to the delegate. Prompts and the question on leaving a page
// return FALSE and get WebKit's own dialog.
gboolean WebPane::scriptDialog(WebKitScriptDialog* dialog) {
    auto delegate = delegate_.lock();
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (!delegate || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM))
        return FALSE;
    // The page waits until the dialog is closed; a reply that never comes
    // closes it as "no" when the last copy of the reply goes.
    struct Held {
        WebKitScriptDialog* dialog;
        explicit Held(WebKitScriptDialog* d) : dialog(webkit_script_dialog_ref(d)) {}
        // Closed from the loop, never inside the signal emission: WebKit frees
        // its own part of a dialog closed that early.
        ~Held() {
            // The reference taken in the constructor passes to the idle callback, which closes the
            // dialog and then drops it; the destructor must not release it as well.
            g_idle_add(
                [](gpointer d) {
                    auto* dialog = static_cast<WebKitScriptDialog*>(d);
                    webkit_script_dialog_close(dialog);
                    webkit_script_dialog_unref(dialog);
                    return G_SOURCE_REMOVE;
                },
                dialog);
        }
    };
    // The copies of a reply share this one object. Calling a reply lets go of that copy's share
    // only, so the dialog stays open while another copy is kept.
    auto held = std::make_shared<Held>(dialog);
    std::string message = webkit_script_dialog_get_message(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
        delegate->scriptAlert(*this, std::move(message), [held]() mutable { held.reset(); });
    } else {
        delegate->scriptConfirm(*this, std::move(message), [held](bool confirmed) mutable {
            // A second call of the same reply finds held empty and does nothing.
            if (held)
                webkit_script_dialog_confirm_set_confirmed(held->dialog, confirmed);
            held.reset();
        });
    }
    return TRUE;
}

gboolean WebPane::chooseFiles(WebKitFileChooserRequest* request) {
    auto delegate = delegate_.lock();
    if (!delegate)
        return FALSE;
    // The chooser answers after the signal has returned, so the request needs a reference of its
    // own until then.
    glib::Object<WebKitFileChooserRequest> held(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)));
    // Copies of the reply share this one slot, so once any of them has answered and emptied it,
    // the others return at once and the request is not answered twice.
    auto shared = std::make_shared<glib::Object<WebKitFileChooserRequest>>(std::move(held));
    FileChooserRequest facts{webkit_file_chooser_request_get_select_multiple(request) != FALSE};
    delegate->fileChooser(*this, facts, [shared](std::optional<std::vector<std::string>> files) {
        if (!*shared)
            return;
        std::vector<std::string> paths;
        if (files)
            for (const auto& uri : *files)
                if (glib::Owned<char> path{g_filename_from_uri(uri.c_str(), nullptr, nullptr)})
                    paths.emplace_back(path.get());
        // No reply, an empty list and a list with no usable file all end as a cancel, so the page
        // is not left waiting.
        if (paths.empty()) {
            webkit_file_chooser_request_cancel(shared->get());
        } else {
            // The list only borrows the strings in paths, which must stay unchanged until the call
            // below, and WebKit finds its end by the closing null.
            std::vector<const char*> list;
            for (const auto& p : paths)
                list.push_back(p.c_str());
            list.push_back(nullptr);
            webkit_file_chooser_request_select_files(shared->get(), list.data());
        }
        shared->reset();
    });
    return TRUE;
}

// The text is run as the body of an async function, so a script must use return to give a value
// and may await one. It is taken by value because the coroutine outlives the caller's string.
Task<Json> WebPane::runScript(std::string script) {
    auto* view = view_.get();
    auto alive = self_;
    auto result = co_await glib::AsyncCall([&](GCancellable* cancellable, GAsyncReadyCallback done,
                                               gpointer data) {
        webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr,
                                                       nullptr, cancellable, done, data);
    });
    // The pane may have been destroyed during the wait, and view with it. Only alive, a copy kept
    // in the coroutine, may be looked at before this check.
    if (!*alive)
        throw ScriptError("The web view is gone.");
    glib::ErrorSlot error;
    glib::Object<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(view, result.get(), error.receive()));
    if (!value)
        throw ScriptError(error.message());
    // A script that returns nothing gives undefined, which has no JSON form; it counts as an empty
    // result, not as an error.
    if (jsc_value_is_undefined(value.get()))
        co_return Json();
    glib::Owned<char> text(jsc_value_to_json(value.get(), 0));
    if (!text)
        throw ScriptError("The script's value is not JSON.");
    // With false as the last argument a parse error comes back as a discarded value instead of the
    // parser's own exception, so callers meet a ScriptError here as well.
    Json parsed = Json::parse(text.get(), nullptr, false);
    if (parsed.is_discarded())
        throw ScriptError("The script's value is not JSON.");
    co_return parsed;
}

} // namespace tolvane
