/*
 * Builds a narrow column from top to bottom: a header, one box for each group of sections, a
 * spacer and the account box. The constructor makes all the widgets and records each section's
 * button and label in rows_; the setters then change those widgets in place. Clicks travel the
 * other way, through the two functions given to the constructor. A click does not mark its section
 * as selected: that takes a call to setLook().
 */
#include "platform/linux/sidebar.hpp"

#include "core/sidebar_groups.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/glib_signal.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

namespace {

GtkWidget* label(const char* text, const char* cssClass) {
    GtkWidget* l = gtk_label_new(text);
    gtk_widget_add_css_class(l, cssClass);
    // 0 puts the text at the start of the label's space; the default of 0.5 would centre it.
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    return l;
}

} // namespace

const char* Sidebar::iconName(Section section) {
    switch (section) {
    case Section::home:
        return "go-home-symbolic";
    case Section::latest:
        return "view-list-symbolic";
    case Section::groups:
        return "system-users-symbolic";
    case Section::courses:
        return "accessories-dictionary-symbolic";
    case Section::savedCourses:
        return "document-save-symbolic";
    case Section::chat:
        return "mail-unread-symbolic";
    case Section::events:
        return "x-office-calendar-symbolic";
    case Section::activity:
        return "preferences-system-notifications-symbolic";
    case Section::search:
        return "system-search-symbolic";
    case Section::saved:
        return "folder-download-symbolic";
    case Section::account:
        return "avatar-default-symbolic";
    }
    // Reached only by a value outside the cases above. With no default case, a compiler that
    // checks switches can point out a section added without an icon.
    return "image-missing-symbolic";
}

Sidebar::Sidebar(std::function<void(Section)> sectionClicked, std::function<void()> signClicked)
    : root_(glib::sunk(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))),
      sectionClicked_(std::move(sectionClicked)), signClicked_(std::move(signClicked)) {
    GtkWidget* root = root_.get();
    gtk_widget_add_css_class(root, "sidebar");
    // 208 is the least width, not a fixed one, and -1 leaves the height to the content.
    gtk_widget_set_size_request(root, 208, -1);
    // Setting this outright, even to FALSE, also stops a child that wants to expand from widening
    // the column.
    gtk_widget_set_hexpand(root, FALSE);

    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_margin_start(list, 12);
    gtk_widget_set_margin_end(list, 12);
    gtk_widget_set_margin_top(list, 14);
    gtk_box_append(GTK_BOX(root), list);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_margin_start(header, 4);
    gtk_widget_set_margin_bottom(header, 8);
    GtkWidget* crest = gtk_picture_new_for_resource("/org/tolvane/mac/crest.png");
    // Lets the picture go below its image's own size; otherwise a larger image would push past the
    // 38 by 38 asked for.
    gtk_picture_set_can_shrink(GTK_PICTURE(crest), TRUE);
    gtk_picture_set_alternative_text(GTK_PICTURE(crest), "Tolvane crest");
    gtk_widget_set_size_request(crest, 38, 38);
    gtk_box_append(GTK_BOX(header), crest);
    gtk_box_append(GTK_BOX(header), label("Tolvane", "app-name"));
    gtk_box_append(GTK_BOX(list), header);

    for (const auto& group : sidebarGroups()) {
        // Each group is a box of its own (the spacing of the column), named
        // by its heading for screen readers.
        GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
        gtk_box_append(GTK_BOX(list), rows);
        if (group.heading) {
            // 14 after the view before a heading, 6 after the heading.
            GtkWidget* h = heading(std::string(*group.heading));
            // The boxes already put 3 between their children, so only the rest is added: 11 + 3 =
            // 14 above the heading and 3 + 3 = 6 below it.
            gtk_widget_set_margin_top(h, 14 - 3);
            gtk_widget_set_margin_bottom(h, 6 - 3);
            gtk_box_append(GTK_BOX(rows), h);
            // The nullptr ends the list of labelling widgets and the -1 ends the list of
            // relations; the call needs both.
            gtk_accessible_update_relation(GTK_ACCESSIBLE(rows),
                                           GTK_ACCESSIBLE_RELATION_LABELLED_BY, h, nullptr, -1);
        }
        for (Section section : group.sections) {
            GtkWidget* button = gtk_button_new();
            gtk_widget_add_css_class(button, "section");
            // A mouse click leaves the keyboard focus where it was, while the button can still be
            // reached with the keyboard.
            gtk_widget_set_focus_on_click(button, FALSE);
            GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            GtkWidget* icon = gtk_image_new_from_icon_name(iconName(section));
            gtk_image_set_pixel_size(GTK_IMAGE(icon), 16);
            GtkWidget* text = gtk_label_new(nullptr);
            gtk_label_set_xalign(GTK_LABEL(text), 0);
            gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
            gtk_box_append(GTK_BOX(content), icon);
            gtk_box_append(GTK_BOX(content), text);
            gtk_button_set_child(GTK_BUTTON(button), content);
            // The section is copied into the handler, as the loop variable does not outlast its
            // turn. The handler also holds this, so it must not outlive the Sidebar.
            signals_.add<void(GtkButton*)>(button, "clicked", [this, section](GtkButton*) {
                if (sectionClicked_)
                    sectionClicked_(section);
            });
            gtk_box_append(GTK_BOX(rows), button);
            // Has to come before setLook(), which ignores a section without a row and would leave
            // the new label empty.
            rows_[section] = {button, text};
            const std::string title(sections::title(section));
            // The content box has a spacing of 0, so the two leading spaces make the gap between
            // icon and text. The last string goes without them.
            setLook(section, {false, "  " + title, title});
        }
    }

    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Takes up all the spare height, which holds the account box at the bottom.
    gtk_widget_set_vexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(root), spacer);

    GtkWidget* account = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_start(account, 14);
    gtk_widget_set_margin_end(account, 12);
    gtk_widget_set_margin_bottom(account, 14);
    userLabel_ = label("", "account-line");
    // A long text is cut with an ellipsis instead of widening the column.
    gtk_label_set_ellipsize(GTK_LABEL(userLabel_), PANGO_ELLIPSIZE_END);
    signButton_ = gtk_button_new_with_label("Sign in");
    gtk_widget_add_css_class(signButton_, "sign");
    // Keeps the button as wide as its title; by default it would fill the box.
    gtk_widget_set_halign(signButton_, GTK_ALIGN_START);
    signals_.add<void(GtkButton*)>(signButton_, "clicked", [this](GtkButton*) {
        if (signClicked_)
            signClicked_();
    });
    gtk_box_append(GTK_BOX(account), userLabel_);
    gtk_box_append(GTK_BOX(account), signButton_);
    gtk_box_append(GTK_BOX(root), account);
}

GtkWidget* Sidebar::heading(const std::string& text) {
    // Works on whole UTF-8 characters, so "é" becomes "É", and returns a new string that is freed
    // when this method ends.
    glib::Owned<char> upper(g_utf8_strup(text.c_str(), -1));
    // The role is fixed when the label is made.
    GtkWidget* h = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "label", upper.get(), "accessible-role",
                                           GTK_ACCESSIBLE_ROLE_HEADING, nullptr));
    gtk_widget_add_css_class(h, "heading");
    gtk_label_set_xalign(GTK_LABEL(h), 0);
    // Read as written, not letter by letter as capitals may be.
    gtk_accessible_update_property(GTK_ACCESSIBLE(h), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(),
                                   -1);
    return h;
}

void Sidebar::setLook(Section section, const SidebarButtonLook& look) {
    auto row = rows_.find(section);
    // A section that is in none of the groups has no button, and its look is ignored.
    if (row == rows_.end())
        return;
    gtk_label_set_text(GTK_LABEL(row->second.label), look.title.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(row->second.button),
                                   GTK_ACCESSIBLE_PROPERTY_LABEL, look.spokenTitle.c_str(), -1);
    gtk_accessible_update_state(GTK_ACCESSIBLE(row->second.button), GTK_ACCESSIBLE_STATE_SELECTED,
                                look.selected ? TRUE : FALSE, -1);
    // Adding a class already there, or removing one that is not, changes nothing, so the same look
    // may be set repeatedly.
    if (look.selected)
        gtk_widget_add_css_class(row->second.button, "selected");
    else
        gtk_widget_remove_css_class(row->second.button, "selected");
}

void Sidebar::setAccountLine(const std::string& text) {
    // The label sits under root_, which the Sidebar holds, so this works whether or not the column
    // is in a window.
    gtk_label_set_text(GTK_LABEL(userLabel_), text.c_str());
}

void Sidebar::setSignTitle(const std::string& title) {
    gtk_button_set_label(GTK_BUTTON(signButton_), title.c_str());
}

} // namespace tolvane
