/*
 * Builds a centred panel with a title, a text and a button, hidden at first. Calling show() with a
 * text fills the labels, reveals the panel and gives the button the focus; calling it with none
 * hides the panel again. A click only calls the function given to the constructor, so the panel
 * stays up until the next show().
 */
#include "platform/linux/signed_out_overlay.hpp"

namespace tolvane {

SignedOutOverlay::SignedOutOverlay(std::function<void()> signIn)
    : root_(glib::sunk(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))), signIn_(std::move(signIn)) {
    GtkWidget* root = root_.get();
    gtk_widget_add_css_class(root, "signed-out");
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
    // Gives the stack the full height of the panel; without it there would be no spare room to
    // centre in.
    gtk_widget_set_vexpand(stack, TRUE);
    // Made through g_object_new because gtk_label_new() has no way to pass the role at
    // construction.
    title_ = GTK_WIDGET(
        g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_HEADING, nullptr));
    gtk_widget_add_css_class(title_, "overlay-title");
    gtk_label_set_justify(GTK_LABEL(title_), GTK_JUSTIFY_CENTER);
    text_ = gtk_label_new("");
    gtk_widget_add_css_class(text_, "overlay-text");
    gtk_widget_add_css_class(text_, "dim-label");
    gtk_label_set_wrap(GTK_LABEL(text_), TRUE);
    gtk_label_set_justify(GTK_LABEL(text_), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(text_), 56); // about 460 px at 14 px
    button_ = gtk_button_new_with_label("Sign in");
    gtk_widget_add_css_class(button_, "suggested-action");
    gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
    signals_.add<void(GtkButton*)>(button_, "clicked", [this](GtkButton*) {
        if (signIn_)
            signIn_();
    });
    // Read as one piece: the title names it, the text says why; the button,
    // which takes the focus, carries the text too.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                   title_, nullptr, GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, text_,
                                   nullptr, -1);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(button_), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                   text_, nullptr, -1);
    gtk_box_append(GTK_BOX(stack), title_);
    gtk_box_append(GTK_BOX(stack), text_);
    gtk_box_append(GTK_BOX(stack), button_);
    gtk_box_append(GTK_BOX(root), stack);
    gtk_widget_set_visible(root, FALSE);
}

void SignedOutOverlay::show(const std::optional<OverlayText>& text, GtkWindow* window) {
    // Comes before the focus is asked for below, as a hidden button cannot take it.
    gtk_widget_set_visible(root_.get(), text.has_value());
    if (!text) {
        // Return would otherwise stay tied to the button of a hidden panel.
        if (window)
            gtk_window_set_default_widget(window, nullptr);
        return;
    }
    gtk_label_set_text(GTK_LABEL(title_), text->title.c_str());
    gtk_label_set_text(GTK_LABEL(text_), text->text.c_str());
    // Return signs in.
    if (window)
        gtk_window_set_default_widget(window, button_);
    // Done even without a window passed in; only the default widget depends on that.
    gtk_widget_grab_focus(button_);
}

} // namespace tolvane
