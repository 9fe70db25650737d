#include "platform/linux/main_window.hpp"

#include "core/config.hpp"
#include "platform/linux/glib_signal.hpp"

#include <cctype>

extern "C" void tolvane_register_resource(void);

namespace tolvane {

namespace {

constexpr std::string_view frameKey = "window.main";
constexpr int firstWidth = 1240, firstHeight = 820, minWidth = 920, minHeight = 600;

using Activate = std::function<void(GVariant*)>;

void addAction(GActionMap* map, const char* name, const GVariantType* parameter, Activate fn,
               GVariant* state = nullptr) {
    glib::Object<GSimpleAction> action(state ? g_simple_action_new_stateful(name, parameter, state)
                                             : g_simple_action_new(name, parameter));
    glib::connect<void(GSimpleAction*, GVariant*)>(
        action.get(), "activate", [fn = std::move(fn)](GSimpleAction*, GVariant* p) { fn(p); });
    g_action_map_add_action(map, G_ACTION(action.get()));
}

GtkWidget* symbolButton(const char* icon, const char* label) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    gtk_widget_set_tooltip_text(button, label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label,
                                   -1);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

} // namespace

MainWindow::MainWindow(GtkApplication* app, WebSession& session, Defaults& defaults,
                       LauncherBadge* badge)
    : app_(app), session_(session), defaults_(defaults), badge_(badge) {
    static const bool resources = [] {
        tolvane_register_resource();
        // Symbols the icon themes lack; GtkApplication adds this folder only
        // for the app's own id, tests run under others.
        gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                         "/org/tolvane/mac/icons");
        return true;
    }();
    (void)resources;
    installAppStyle(gdk_display_get_default());
    addAppActions();
}

MainWindow::~MainWindow() {
    if (window_)
        gtk_window_destroy(window_);
}

void MainWindow::command(UiCommand c) {
    if (auto d = delegate_.lock())
        d->command(c);
}

void MainWindow::reopened() {
    if (auto d = delegate_.lock())
        d->reopened();
}

void MainWindow::addressOpened(const std::string& address) {
    if (auto d = delegate_.lock())
        d->addressOpened(address);
}

void MainWindow::addAppActions() {
    auto* map = G_ACTION_MAP(app_);
    const std::pair<const char*, UiCommand> commands[] = {
        {"back", UiCommand::goBack},
        {"forward", UiCommand::goForward},
        {"reload", UiCommand::reload},
        {"zoom-in", UiCommand::zoomIn},
        {"zoom-out", UiCommand::zoomOut},
        {"zoom-reset", UiCommand::zoomReset},
        {"open-in-browser", UiCommand::openInBrowser},
        {"open-website", UiCommand::openWebsite},
        {"sign", UiCommand::signButton},
        {"show-window", UiCommand::showWindow},
    };
    for (const auto& [name, c] : commands)
        addAction(map, name, nullptr, [this, c = c](GVariant*) { command(c); });
    addAction(
        map, "notifications", nullptr,
        [this](GVariant*) { command(UiCommand::toggleNotifications); },
        g_variant_new_boolean(TRUE));
    addAction(
        map, "save-topics", nullptr, [this](GVariant*) { command(UiCommand::toggleSaveTopics); },
        g_variant_new_boolean(TRUE));
    addAction(map, "section", G_VARIANT_TYPE_INT32, [this](GVariant* tag) {
        if (auto d = delegate_.lock())
            d->menuSection(g_variant_get_int32(tag));
    });
    addAction(map, "about", nullptr, [this](GVariant*) { about(); });
    addAction(map, "quit", nullptr, [this](GVariant*) {
        if (auto d = delegate_.lock())
            d->quitRequested();
        else
            finishQuit();
    });
}

void MainWindow::buildMenu(const MenuState& state) {
    menu_.emplace(state);
    gtk_application_set_menubar(app_, G_MENU_MODEL(menu_->bar.get()));
    AppMenuModel::bindKeys(app_);
    setMenuCheck(MenuToggle::notifications, state.notifications);
    setMenuCheck(MenuToggle::saveTopics, state.saveTopics);
}

void MainWindow::addWindowActions() {
    auto* map = G_ACTION_MAP(window_);
    addAction(map, "edit", G_VARIANT_TYPE_STRING, [this](GVariant* name) {
        if (auto* p = visiblePane())
            webkit_web_view_execute_editing_command(p->native(),
                                                    g_variant_get_string(name, nullptr));
    });
    addAction(map, "hide", nullptr,
              [this](GVariant*) { gtk_widget_set_visible(GTK_WIDGET(window_), FALSE); });
    addAction(map, "close", nullptr, [this](GVariant*) { gtk_window_close(window_); });
    addAction(map, "minimize", nullptr, [this](GVariant*) { gtk_window_minimize(window_); });
    addAction(map, "zoom", nullptr, [this](GVariant*) {
        if (gtk_window_is_maximized(window_))
            gtk_window_unmaximize(window_);
        else
            gtk_window_maximize(window_);
    });
    addAction(map, "find", nullptr, [this](GVariant*) {
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(findBar_), TRUE);
        gtk_widget_grab_focus(findEntry_);
    });
    addAction(map, "print", nullptr, [this](GVariant*) {
        if (auto* p = visiblePane()) {
            glib::Object<WebKitPrintOperation> print(webkit_print_operation_new(p->native()));
            webkit_print_operation_run_dialog(print.get(), window_);
        }
    });
}

void MainWindow::buildWindow(const WebViewSettings& settings) {
    window_ = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_title(window_, "Tolvane");
    gtk_window_set_icon_name(window_, "org.tolvane.mac");
    gtk_window_set_hide_on_close(window_, TRUE);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    restoreFrame();
    addWindowActions();

    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(root, minWidth, minHeight);
    sidebar_ = std::make_unique<Sidebar>(
        [this](Section s) {
            if (auto d = delegate_.lock())
                d->sidebarClicked(s);
        },
        [this] { command(UiCommand::signButton); });
    gtk_box_append(GTK_BOX(root), sidebar_->widget());

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(column, TRUE);
    toolbar_ = buildToolbar();
    gtk_box_append(GTK_BOX(column), toolbar_);
    separator_ = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_append(GTK_BOX(column), separator_);
    gtk_box_append(GTK_BOX(column), buildFindBar());

    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_vexpand(overlay, TRUE);
    stack_ = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_NONE);
    for (Pane p : panes::allCases) {
        auto& made = panes_[std::size_t(panes::rawValue(p))];
        made = std::make_unique<WebPane>(session_, settings);
        made->onFullScreen = [this](bool on) { fullScreen(on); };
        gtk_stack_add_child(GTK_STACK(stack_), made->widget());
    }
    gtk_widget_set_visible(stack_, FALSE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), stack_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buildOverlay());
    gtk_box_append(GTK_BOX(column), overlay);
    gtk_box_append(GTK_BOX(root), column);
    gtk_window_set_child(window_, root);

    glib::connect<gboolean(GtkWindow*)>(window_, "close-request", [this](GtkWindow*) {
        saveFrame();
        return FALSE; // hidden, not destroyed
    });
    glib::connect<void(GtkWindow*, GParamSpec*)>(window_, "notify::is-active",
                                                 [this](GtkWindow* w, GParamSpec*) {
                                                     if (gtk_window_is_active(w))
                                                         if (auto d = delegate_.lock())
                                                             d->applicationBecameActive();
                                                 });
}

GtkWidget* MainWindow::buildToolbar() {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(bar, "toolbar-row");
    auto button = [&](const char* icon, const char* label, UiCommand c) {
        GtkWidget* b = symbolButton(icon, label);
        glib::connect<void(GtkButton*)>(b, "clicked", [this, c](GtkButton*) { command(c); });
        gtk_box_append(GTK_BOX(bar), b);
    };
    button("go-previous-symbolic", "Back", UiCommand::goBack);
    button("go-next-symbolic", "Forward", UiCommand::goForward);
    button("view-refresh-symbolic", "Reload", UiCommand::reload);
    titleLabel_ = gtk_label_new("Tolvane");
    gtk_widget_add_css_class(titleLabel_, "page-title");
    gtk_label_set_ellipsize(GTK_LABEL(titleLabel_), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(titleLabel_), 0);
    gtk_box_append(GTK_BOX(bar), titleLabel_);
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(bar), spacer);
    statusLabel_ = gtk_label_new("");
    gtk_widget_add_css_class(statusLabel_, "status");
    gtk_widget_add_css_class(statusLabel_, "dim-label");
    gtk_label_set_ellipsize(GTK_LABEL(statusLabel_), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(bar), statusLabel_);
    button("tolvane-globe-symbolic", "Open this page in your browser", UiCommand::openInBrowser);
    return bar;
}

GtkWidget* MainWindow::buildFindBar() {
    findBar_ = gtk_search_bar_new();
    findEntry_ = gtk_search_entry_new();
    gtk_widget_set_size_request(findEntry_, 320, -1);
    gtk_search_bar_set_child(GTK_SEARCH_BAR(findBar_), findEntry_);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(findBar_), GTK_EDITABLE(findEntry_));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(findBar_), TRUE);
    auto finder = [this]() -> WebKitFindController* {
        auto* p = visiblePane();
        return p ? webkit_web_view_get_find_controller(p->native()) : nullptr;
    };
    glib::connect<void(GtkSearchEntry*)>(findEntry_, "search-changed", [finder](GtkSearchEntry* e) {
        auto* find = finder();
        const char* text = gtk_editable_get_text(GTK_EDITABLE(e));
        if (!find)
            return;
        if (*text)
            webkit_find_controller_search(
                find, text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                G_MAXUINT);
        else
            webkit_find_controller_search_finish(find);
    });
    auto next = [finder](GtkSearchEntry*) {
        if (auto* find = finder())
            webkit_find_controller_search_next(find);
    };
    glib::connect<void(GtkSearchEntry*)>(findEntry_, "activate", next);
    glib::connect<void(GtkSearchEntry*)>(findEntry_, "next-match", next);
    glib::connect<void(GtkSearchEntry*)>(findEntry_, "previous-match", [finder](GtkSearchEntry*) {
        if (auto* find = finder())
            webkit_find_controller_search_previous(find);
    });
    glib::connect<void(GtkSearchBar*, GParamSpec*)>(
        findBar_, "notify::search-mode-enabled", [finder](GtkSearchBar* bar, GParamSpec*) {
            if (!gtk_search_bar_get_search_mode(bar))
                if (auto* find = finder())
                    webkit_find_controller_search_finish(find);
        });
    return findBar_;
}

GtkWidget* MainWindow::buildOverlay() {
    signedOut_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(signedOut_, "signed-out");
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(stack, TRUE);
    overlayTitle_ = gtk_label_new("");
    gtk_widget_add_css_class(overlayTitle_, "overlay-title");
    gtk_label_set_justify(GTK_LABEL(overlayTitle_), GTK_JUSTIFY_CENTER);
    overlayText_ = gtk_label_new("");
    gtk_widget_add_css_class(overlayText_, "overlay-text");
    gtk_widget_add_css_class(overlayText_, "dim-label");
    gtk_label_set_wrap(GTK_LABEL(overlayText_), TRUE);
    gtk_label_set_justify(GTK_LABEL(overlayText_), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(overlayText_), 56); // about 460 px at 14 px
    overlayButton_ = gtk_button_new_with_label("Sign in");
    gtk_widget_add_css_class(overlayButton_, "suggested-action");
    gtk_widget_set_halign(overlayButton_, GTK_ALIGN_CENTER);
    glib::connect<void(GtkButton*)>(overlayButton_, "clicked",
                                    [this](GtkButton*) { command(UiCommand::startSignIn); });
    gtk_box_append(GTK_BOX(stack), overlayTitle_);
    gtk_box_append(GTK_BOX(stack), overlayText_);
    gtk_box_append(GTK_BOX(stack), overlayButton_);
    gtk_box_append(GTK_BOX(signedOut_), stack);
    gtk_widget_set_visible(signedOut_, FALSE);
    return signedOut_;
}

WebPane* MainWindow::visiblePane() const {
    return shown_ ? panes_[std::size_t(panes::rawValue(*shown_))].get() : nullptr;
}

void MainWindow::setTitle(const std::string& title) {
    gtk_label_set_text(GTK_LABEL(titleLabel_), title.c_str());
}
void MainWindow::setStatus(const std::string& status) {
    gtk_label_set_text(GTK_LABEL(statusLabel_), status.c_str());
}
void MainWindow::setAccountLine(const std::string& text) {
    sidebar_->setAccountLine(text);
}
void MainWindow::setSignButtonTitle(const std::string& title) {
    sidebar_->setSignTitle(title);
}
void MainWindow::setSidebarButton(Section section, const SidebarButtonLook& look) {
    sidebar_->setLook(section, look);
}

void MainWindow::setOverlay(const std::optional<OverlayText>& overlay) {
    gtk_widget_set_visible(signedOut_, overlay.has_value());
    if (!overlay) {
        gtk_window_set_default_widget(window_, nullptr);
        return;
    }
    gtk_label_set_text(GTK_LABEL(overlayTitle_), overlay->title.c_str());
    gtk_label_set_text(GTK_LABEL(overlayText_), overlay->text.c_str());
    // Return signs in.
    gtk_window_set_default_widget(window_, overlayButton_);
    gtk_widget_grab_focus(overlayButton_);
}

void MainWindow::showPane(std::optional<Pane> pane) {
    shown_ = pane;
    gtk_widget_set_visible(stack_, pane.has_value());
    if (pane)
        gtk_stack_set_visible_child(GTK_STACK(stack_), this->pane(*pane).widget());
}

void MainWindow::setMenuCheck(MenuToggle item, bool checked) {
    const char* name = item == MenuToggle::notifications ? "notifications" : "save-topics";
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app_), name))
        g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
}

void MainWindow::setSignMenuTitle(const std::string& title) {
    if (menu_)
        menu_->setSignTitle(title);
}

void MainWindow::present() {
    gtk_window_present(window_);
}

bool MainWindow::windowVisible() const {
    return window_ && gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool MainWindow::applicationActive() const {
    for (GList* w = gtk_application_get_windows(app_); w; w = w->next)
        if (gtk_window_is_active(GTK_WINDOW(w->data)))
            return true;
    return false;
}

void MainWindow::alert(const std::string& message, std::function<void()> closed) {
    GtkWidget* dialog =
        gtk_message_dialog_new(windowVisible() ? window_ : nullptr, GTK_DIALOG_MODAL,
                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
    glib::connect<void(GtkDialog*, int)>(dialog, "response", [closed](GtkDialog* d, int) {
        gtk_window_destroy(GTK_WINDOW(d));
        if (closed)
            closed();
    });
    gtk_window_present(GTK_WINDOW(dialog));
}

void MainWindow::confirm(const Confirmation& question, std::function<void(bool)> reply) {
    GtkWidget* dialog = gtk_message_dialog_new(windowVisible() ? window_ : nullptr,
                                               GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question.message.c_str());
    if (!question.informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 question.informativeText.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.secondButton.c_str(), 2);
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.firstButton.c_str(), 1);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    glib::connect<void(GtkDialog*, int)>(dialog, "response", [reply](GtkDialog* d, int response) {
        gtk_window_destroy(GTK_WINDOW(d));
        if (reply)
            reply(response == 1);
    });
    gtk_window_present(GTK_WINDOW(dialog));
}

void MainWindow::chooseFiles(bool multiple,
                             std::function<void(std::optional<std::vector<std::string>>)> reply) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Open", window_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    glib::connect<void(GtkNativeDialog*, int)>(
        chooser, "response", [reply](GtkNativeDialog* native, int response) {
            std::optional<std::vector<std::string>> files;
            if (response == GTK_RESPONSE_ACCEPT) {
                files.emplace();
                glib::Object<GListModel> chosen(
                    gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native)));
                for (guint i = 0; i < g_list_model_get_n_items(chosen.get()); ++i) {
                    glib::Object<GFile> file(G_FILE(g_list_model_get_item(chosen.get(), i)));
                    glib::Owned<char> uri(g_file_get_uri(file.get()));
                    files->emplace_back(uri.get());
                }
            }
            g_object_unref(native); // the reference taken when it was made
            if (reply)
                reply(std::move(files));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void MainWindow::setLauncherBadge(std::int64_t count) {
    if (badge_)
        badge_->show(count);
}

void MainWindow::finishQuit() {
    if (window_)
        saveFrame();
    g_application_quit(G_APPLICATION(app_));
}

void MainWindow::fullScreen(bool on) {
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), !on);
    gtk_widget_set_visible(sidebar_->widget(), !on);
    gtk_widget_set_visible(toolbar_, !on);
    gtk_widget_set_visible(separator_, !on);
}

void MainWindow::restoreFrame() {
    int width = firstWidth, height = firstHeight;
    bool maximized = false;
    if (auto frame = defaults_.value(frameKey); frame && frame->is_object()) {
        auto number = [&](const char* key, int fallback, int least) {
            auto v = frame->find(key);
            return v != frame->end() && v->is_number_integer() && v->get<int>() >= least
                       ? v->get<int>()
                       : fallback;
        };
        width = number("width", firstWidth, minWidth);
        height = number("height", firstHeight, minHeight);
        auto m = frame->find("maximized");
        maximized = m != frame->end() && m->is_boolean() && m->get<bool>();
    }
    gtk_window_set_default_size(window_, width, height);
    if (maximized)
        gtk_window_maximize(window_);
}

void MainWindow::saveFrame() {
    int width = 0, height = 0;
    gtk_window_get_default_size(window_, &width, &height);
    defaults_.set(frameKey, Json{{"width", width},
                                 {"height", height},
                                 {"maximized", gtk_window_is_maximized(window_) != FALSE}});
}

void MainWindow::about() {
    gtk_show_about_dialog(window_, "program-name", "Tolvane", "logo-icon-name", "org.tolvane.mac",
                          "version", Config::version().c_str(), "website", Config::site().c_str(),
                          "comments", "The Tolvane community in one window.", nullptr);
}

} // namespace tolvane
