// What the window shows: title, status line, sidebar looks, account display,
// messages, and the menu and sidebar actions.
#include "controller/app_delegate.hpp"
#include "controller/settings.hpp"
#include "core/config.hpp"

namespace tolvane {

void AppDelegate::updateTitle() {
    const auto title = view(sections::pane(current_)).title();
    // The section's own title stands in while an overlay is shown or the page has no title.
    ui_.setTitle(overlayShown_ || title.empty() ? std::string(sections::title(current_)) : title);
}

// A running save outranks the connection state: the line shows its progress for as long as
// offlinePages_.saving holds a value. With no save running, being online clears the line.
void AppDelegate::baseStatus() {
    if (const auto& saving = offlinePages_.saving) {
        // A total below 1 is written as an ellipsis, so 3 done of 0 reads "3 of …".
        const auto total = saving->total < 1 ? std::string("…") : std::to_string(saving->total);
        ui_.setStatus("Saving " + saving->title + ": " + std::to_string(saving->done) + " of " +
                      total);
        return;
    }
    ui_.setStatus(online_ ? std::string() : std::string(offlineStatus));
}

void AppDelegate::show(const std::string& message) {
    ui_.alert(message);
}

// Selection and badge reach the button as one look, built from buttons_. The setters below store
// their value first and then call this, so changing one keeps the other.
void AppDelegate::applySidebar(Section section) {
    const auto& state = buttons_[section];
    ui_.setSidebarButton(section,
                         SidebarButtonLook{state.selected, sidebarTitle(section, state.badge)});
}

void AppDelegate::setSelected(Section section, bool selected) {
    buttons_[section].selected = selected;
    applySidebar(section);
}

void AppDelegate::setBadge(Section section, int count) {
    buttons_[section].badge = count;
    applySidebar(section); // keeps the present selection look
}

bool AppDelegate::saveTopicsWanted() const {
    return Settings::saveTopics(defaults_);
}

void AppDelegate::toggleSaveTopics() {
    Settings::toggleSaveTopics(defaults_);
    // The check is read back from the defaults after the toggle, so the menu shows the stored
    // setting.
    ui_.setMenuCheck(MenuToggle::saveTopics, saveTopicsWanted());
}

void AppDelegate::toggleNotifications() {
    // The message may come after this object is gone, so the callback holds a weak reference and
    // drops the message then. The menu check uses the value returned at once and does not wait for
    // a message.
    const bool wanted = alerts_.toggleWanted([self = weak()](std::string message) {
        if (auto me = self.lock())
            me->show(message);
    });
    ui_.setMenuCheck(MenuToggle::notifications, wanted);
}

void AppDelegate::showWindow() {
    ui_.present();
}

// token_ decides between signed in and signed out, while user_ supplies the name and the unread
// count. A token without a user is the state before the member's details are known, and the line
// then says just "Signed in".
void AppDelegate::updateAccountUI() {
    if (token_ && user_) {
        // An empty name counts as no name, and the username is shown.
        const auto& name = user_->name && !user_->name->empty() ? *user_->name : user_->username;
        ui_.setAccountLine("Signed in as " + name);
    } else {
        ui_.setAccountLine(token_ ? "Signed in" : "Not signed in");
    }
    ui_.setSignButtonTitle(token_ ? "Sign out" : "Sign in");
    ui_.setSignMenuTitle(token_ ? "Sign Out…" : "Sign In…");
    const std::int64_t count = user_ ? user_->unread : 0;
    // The clamp comes before the cast so that a 64-bit count fits an int: 5000000000 becomes 1000,
    // and any negative count becomes -1. The launcher badge below takes the full count, with
    // negatives as 0.
    setBadge(Section::activity, int(std::clamp<std::int64_t>(count, -1, 1000)));
    setSelected(Section::activity, current_ == Section::activity);
    ui_.setLauncherBadge(std::max<std::int64_t>(count, 0));
}

void AppDelegate::sidebarClicked(Section section) {
    select(section);
}

void AppDelegate::menuSection(int tag) {
    // A tag that matches no section is ignored.
    if (auto section = sections::fromRawValue(tag))
        select(*section);
}

void AppDelegate::command(UiCommand command) {
    // There is no default case, so a compiler with switch warnings on can point out a new
    // UiCommand that is not handled here.
    switch (command) {
    case UiCommand::goBack:
        return goBack();
    case UiCommand::goForward:
        return goForward();
    case UiCommand::reload:
        return reload();
    case UiCommand::zoomIn:
        return zoomIn();
    case UiCommand::zoomOut:
        return zoomOut();
    case UiCommand::zoomReset:
        return zoomReset();
    case UiCommand::openInBrowser:
        return openInBrowser();
    case UiCommand::openWebsite:
        return openWebsite();
    case UiCommand::toggleNotifications:
        return toggleNotifications();
    case UiCommand::toggleSaveTopics:
        return toggleSaveTopics();
    case UiCommand::signButton:
        return signButtonClicked();
    case UiCommand::startSignIn:
        return startSignIn();
    case UiCommand::showWindow:
        return showWindow();
    }
}

void AppDelegate::reloadSavedPaneShowing(std::string_view host) {
    auto& saved = view(Pane::saved);
    if (const auto url = shownAddress(saved); url && url->host() == host)
        saved.reload();
}

} // namespace tolvane
