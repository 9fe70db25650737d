/*
 * Puts the GTK window together in stages and passes what the user does to the delegate. The
 * constructor installs the application's actions and an empty menu bar; buildChrome then makes the
 * frame and the widgets around an empty stack, and buildWindow fills the stack with web panes once
 * a session is attached. The delegate is held weakly and locked for the length of each call, so an
 * event that arrives without one is dropped, except for quitting. `shown_` is the shared record of
 * the pane on view: editing, printing and finding act on it.
 */
#include "platform/linux/main_window.hpp"

#include "core/config.hpp"

extern "C" void tolvane_register_resource(void);

namespace tolvane {

MainWindow::MainWindow(GtkApplication* app, WebSession& session, Defaults& defaults,
                       LauncherBadge* badge)
    : MainWindow(app, defaults, badge) {
    attach(session);
}

MainWindow::MainWindow(GtkApplication* app, Defaults& defaults, LauncherBadge* badge)
    : app_(app), defaults_(defaults), badge_(badge), appActions_(G_ACTION_MAP(app)) {
    // A function-local static runs once per process, however many MainWindow objects are made. It
    // needs the default display, so GTK has to be initialised before the first one.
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
    // The menu bar's model is in place before any window: a window takes its
    // menu bar from the application when it is first shown, and the window
    // may be shown before the menus are built. Their items go in later.
    gtk_application_set_menubar(app_, G_MENU_MODEL(menuRoot_.get()));
}

MainWindow::~MainWindow() {
    // Members are destroyed in reverse order of declaration, which would take the sidebar,
    // toolbar, find bar and panes away while the frame still shows them. The explicit reset puts
    // the frame first.
    frame_.reset(); // the window closes before its parts go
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
    // The init capture gives each handler its own copy of the command; the table and the loop's
    // binding are gone by the time an action fires.
    for (const auto& [name, c] : commands)
        appActions_.add(name, nullptr, [this, c = c](GVariant*) { command(c); });
    // The TRUE here is only a starting state: buildMenu sets the real one through setMenuCheck.
    // The handler does not flip the check itself, it hands the wish to the delegate.
    appActions_.add(
        "notifications", nullptr, [this](GVariant*) { command(UiCommand::toggleNotifications); },
        g_variant_new_boolean(TRUE));
    appActions_.add(
        "save-topics", nullptr, [this](GVariant*) { command(UiCommand::toggleSaveTopics); },
        g_variant_new_boolean(TRUE));
    appActions_.add(
        "start-at-login", nullptr, [this](GVariant*) { command(UiCommand::toggleStartAtLogin); },
        g_variant_new_boolean(FALSE));
    appActions_.add("section", G_VARIANT_TYPE_INT32, [this](GVariant* tag) {
        if (auto d = delegate_.lock())
            d->menuSection(g_variant_get_int32(tag));
    });
    appActions_.add("about", nullptr, [this](GVariant*) { about(); });
    // Without a delegate nobody would answer quitRequested, so the application ends directly and
    // Quit still works.
    appActions_.add("quit", nullptr, [this](GVariant*) {
        if (auto d = delegate_.lock())
            d->quitRequested();
        else
            finishQuit();
    });
}

void MainWindow::buildMenu(const MenuState& state) {
    menu_.emplace(state);
    // The application keeps holding the same root menu, so a rebuilt menu goes into it rather than
    // replacing it. Without emptying it first, a second call would show two sets of menus.
    g_menu_remove_all(menuRoot_.get());
    g_menu_append_section(menuRoot_.get(), nullptr, G_MENU_MODEL(menu_->bar.get()));
    AppMenuModel::bindKeys(app_);
    // The actions were created with fixed states in addAppActions; these calls bring them in line
    // with the state given.
    setMenuCheck(MenuToggle::notifications, state.notifications);
    setMenuCheck(MenuToggle::saveTopics, state.saveTopics);
    setMenuCheck(MenuToggle::startAtLogin, state.startAtLogin);
}

// Needs the frame, since the actions are installed on its window; buildChrome calls this after
// makeFrame and after the find bar exists.
void MainWindow::addWindowActions() {
    auto& actions = windowActions_.emplace(G_ACTION_MAP(window()));
    // The parameter is the name of a WebKit editing command, such as "Copy", and is passed on
    // unchanged. With no pane on view nothing happens.
    actions.add("edit", G_VARIANT_TYPE_STRING, [this](GVariant* name) {
        if (auto* p = visiblePane())
            webkit_web_view_execute_editing_command(p->native(),
                                                    g_variant_get_string(name, nullptr));
    });
    actions.add("find", nullptr, [this](GVariant*) { findBar_->open(); });
    actions.add("print", nullptr, [this](GVariant*) {
        if (auto* p = visiblePane()) {
            glib::Object<WebKitPrintOperation> print(webkit_print_operation_new(p->native()));
            webkit_print_operation_run_dialog(print.get(), window());
        }
    });
}

void MainWindow::makeFrame() {
    if (frame_)
        return;
    frame_.emplace(
        app_, defaults_,
        [this] {
            if (auto d = delegate_.lock())
                d->applicationBecameActive();
        },
        [this] {
            if (auto d = delegate_.lock())
                d->windowClosed();
        });
}

void MainWindow::showFrame() {
    buildChrome();
    gtk_window_present(window());
}

// Everything but the web panes: the sidebar, the toolbar, the find bar and
// the overlay around an empty stack. It needs no web engine, so it can be
// drawn while the engine starts.
void MainWindow::buildChrome() {
    // The sidebar stands for the whole chrome: showFrame and buildWindow both come through here,
    // and whichever is second finds the widgets in place and keeps them.
    if (sidebar_)
        return;
    makeFrame();
    sidebar_.emplace(
        [this](Section s) {
            if (auto d = delegate_.lock())
                d->sidebarClicked(s);
        },
        [this] { command(UiCommand::signButton); });
    toolbar_.emplace([this](UiCommand c) { command(c); });
    // The find bar gets a function instead of a view, so that it can follow a change of pane; it
    // has to cope with null while no pane is shown.
    findBar_.emplace([this]() -> WebKitWebView* {
        auto* p = visiblePane();
        return p ? p->native() : nullptr;
    });
    overlay_.emplace([this] { command(UiCommand::startSignIn); });
    addWindowActions();

    // A new widget has a floating reference. Sinking it gives `stack_` a reference of its own, so
    // the pointer stays valid apart from the widget tree.
    stack_ = glib::sunk(gtk_stack_new());
    gtk_stack_set_transition_type(GTK_STACK(stack_.get()), GTK_STACK_TRANSITION_TYPE_NONE);
    // Hidden until showPane names a pane.
    gtk_widget_set_visible(stack_.get(), FALSE);

    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // GTK does not let a window shrink below what its child requests, so this sets the window's
    // smallest size.
    gtk_widget_set_size_request(root, WindowFrame::minWidth, WindowFrame::minHeight);
    gtk_box_append(GTK_BOX(root), sidebar_->widget());
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(column, TRUE);
    gtk_box_append(GTK_BOX(column), toolbar_->widget());
    gtk_box_append(GTK_BOX(column), findBar_->widget());
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_vexpand(overlay, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), stack_.get());
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), overlay_->widget());
    gtk_box_append(GTK_BOX(column), overlay);
    gtk_box_append(GTK_BOX(root), column);
    frame_->setChild(root);
}

void MainWindow::buildWindow(const WebViewSettings& settings) {
    // Every pane below dereferences the session, so attach has to come before this; otherwise GLib
    // logs a critical message and no pane is made.
    g_return_if_fail(session_ != nullptr);
    buildChrome();
    for (Pane p : panes::allCases) {
        // Raw values index the array, so they must lie between 0 and 4. The first case must also
        // have the value 0, because `panes_.front()` is taken below as the pane already made.
        auto& made = panes_[std::size_t(panes::rawValue(p))];
        // The site's pages share the first pane's web process. The saved
        // pane shows only the app's own pages, which WebKit would move to a
        // process of their own anyway: made apart, it gets WebKit's
        // ready-started process instead of waiting for a new one.
        const bool related = p != panes::allCases.front() && p != Pane::saved;
        made = std::make_unique<WebPane>(*session_, settings, std::chrono::seconds(60),
                                         related ? panes_.front().get() : nullptr);
        made->onFullScreen = [this](bool on) { fullScreen(on); };
        gtk_stack_add_child(GTK_STACK(stack_.get()), made->widget());
    }
}

// Null before the first showPane, after showPane with no pane, and while the chosen pane has not
// been built; callers have to check.
WebPane* MainWindow::visiblePane() const {
    return shown_ ? panes_[std::size_t(panes::rawValue(*shown_))].get() : nullptr;
}

// The setters from here to setOverlay dereference parts made by buildChrome, so showFrame or
// buildWindow must have run.
void MainWindow::setTitle(const std::string& title) {
    toolbar_->setTitle(title);
}
void MainWindow::setStatus(const std::string& status) {
    toolbar_->setStatus(status);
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
    overlay_->show(overlay, window());
}

// With no pane the stack is only hidden: the panes and their pages stay, and the overlay remains
// in the same place. `this->pane` is needed because the parameter hides the method.
void MainWindow::showPane(std::optional<Pane> pane) {
    shown_ = pane;
    gtk_widget_set_visible(stack_.get(), pane.has_value());
    if (pane)
        gtk_stack_set_visible_child(GTK_STACK(stack_.get()), this->pane(*pane).widget());
}

void MainWindow::setMenuCheck(MenuToggle item, bool checked) {
    // These names must match the ones in addAppActions. A name that is not found is passed over
    // silently, so a typing slip would leave a check mark stale.
    const char* name = item == MenuToggle::notifications ? "notifications"
                       : item == MenuToggle::saveTopics  ? "save-topics"
                                                         : "start-at-login";
    // Setting the state directly does not activate the action, so the delegate is not asked to
    // toggle again in answer to its own update.
    if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(app_), name))
        g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
}

void MainWindow::setSignMenuTitle(const std::string& title) {
    if (menu_)
        menu_->setSignTitle(title);
}

void MainWindow::present() {
    gtk_window_present(window());
}

bool MainWindow::windowVisible() const {
    return window() && gtk_widget_get_visible(GTK_WIDGET(window()));
}

// An active window of the application counts even if it is not the main one. GTK owns the list, so
// it is not freed here.
bool MainWindow::applicationActive() const {
    for (GList* w = gtk_application_get_windows(app_); w; w = w->next)
        if (gtk_window_is_active(GTK_WINDOW(w->data)))
            return true;
    return false;
}

void MainWindow::alert(const std::string& message, std::function<void()> closed) {
    // A hidden window is not used as parent; the dialog then stands on its own.
    dialogs_.alert(windowVisible() ? window() : nullptr, message, std::move(closed));
}

void MainWindow::confirm(const Confirmation& question, std::function<void(bool)> reply) {
    dialogs_.confirm(windowVisible() ? window() : nullptr, question, std::move(reply));
}

void MainWindow::chooseFiles(bool multiple,
                             std::function<void(std::optional<std::vector<std::string>>)> reply) {
    dialogs_.chooseFiles(window(), multiple, std::move(reply));
}

void MainWindow::setLauncherBadge(std::int64_t count) {
    if (badge_)
        badge_->show(count);
}

// The frame is saved first because quitting the application does not go through closing the
// window. There may be no frame yet when quitting comes early.
void MainWindow::finishQuit() {
    if (frame_)
        frame_->saveFrame();
    g_application_quit(G_APPLICATION(app_));
}

// Called by whichever pane enters or leaves full screen. The same three parts are hidden and
// brought back, so the page gets their room.
void MainWindow::fullScreen(bool on) {
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window()), !on);
    gtk_widget_set_visible(sidebar_->widget(), !on);
    gtk_widget_set_visible(toolbar_->widget(), !on);
}

void MainWindow::about() {
    // The arguments are pairs of property name and value, ended by the null pointer; a new
    // property goes in as a whole pair before it.
    gtk_show_about_dialog(window(), "program-name", "Tolvane", "logo-icon-name", "org.tolvane.mac",
                          "version", Config::version().c_str(), "website", Config::site().c_str(),
                          "comments", "The Tolvane community in one window.", nullptr);
}

} // namespace tolvane
