/*
 * Builds a row of icon buttons and two labels above a separator line, and links it to its owner in
 * both directions. Clicks go out as a UiCommand through the function given to the constructor,
 * while setTitle and setStatus overwrite the labels the constructor made.
 */
#include "platform/linux/toolbar.hpp"

namespace tolvane {

namespace {

GtkWidget* symbolButton(const char* icon, const char* label) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    // The icon carries no text, so the label serves both as tooltip and as the name screen readers
    // announce.
    gtk_widget_set_tooltip_text(button, label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label,
                                   -1);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

} // namespace

Toolbar::Toolbar(std::function<void(UiCommand)> command)
    : root_(glib::sunk(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))), command_(std::move(command)) {
    // A toolbar to screen readers; the role is fixed when the box is made.
    GtkWidget* bar =
        GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                                6, "accessible-role", GTK_ACCESSIBLE_ROLE_TOOLBAR, nullptr));
    gtk_widget_add_css_class(bar, "toolbar-row");
    // Appends at once, so the order of the calls below is the order on screen. The handler keeps
    // this object's address, which must stay valid while the signal is connected.
    auto button = [&](const char* icon, const char* label, UiCommand c) {
        GtkWidget* b = symbolButton(icon, label);
        signals_.add<void(GtkButton*)>(b, "clicked", [this, c](GtkButton*) {
            // Calling an empty std::function would throw, so without one a click does nothing.
            if (command_)
                command_(c);
        });
        gtk_box_append(GTK_BOX(bar), b);
    };
    button("go-previous-symbolic", "Back", UiCommand::goBack);
    button("go-next-symbolic", "Forward", UiCommand::goForward);
    button("view-refresh-symbolic", "Reload", UiCommand::reload);
    title_ = gtk_label_new("Tolvane");
    gtk_widget_add_css_class(title_, "page-title");
    // A long title is cut with an ellipsis instead of forcing the window wider.
    gtk_label_set_ellipsize(GTK_LABEL(title_), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(title_), 0);
    gtk_box_append(GTK_BOX(bar), title_);
    // Takes the spare width, which pushes the status and the last button to the far end.
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(bar), spacer);
    status_ = gtk_label_new("");
    gtk_widget_add_css_class(status_, "status");
    gtk_widget_add_css_class(status_, "dim-label");
    gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(bar), status_);
    button("tolvane-globe-symbolic", "Open this page in your browser", UiCommand::openInBrowser);

    gtk_box_append(GTK_BOX(root_.get()), bar);
    gtk_box_append(GTK_BOX(root_.get()), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
}

// Set as plain text, not markup, so a title such as "A & B" shows as written.
void Toolbar::setTitle(const std::string& title) {
    gtk_label_set_text(GTK_LABEL(title_), title.c_str());
}

void Toolbar::setStatus(const std::string& status) {
    gtk_label_set_text(GTK_LABEL(status_), status.c_str());
}

} // namespace tolvane
