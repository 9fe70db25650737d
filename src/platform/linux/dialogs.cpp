/*
 * Puts questions to the member without blocking and hands each answer to a callback. Alerts and
 * confirmations are built as message dialogs and go through run, which keeps them in open_; file
 * choosers are native dialogs with a list and response handler of their own. Both handlers drop
 * the answered dialog from its list before they call the reply, so a reply can ask the next
 * question.
 */
#include "platform/linux/dialogs.hpp"

namespace tolvane {

void Dialogs::run(GtkWidget* dialog, std::function<void(int)> answered) {
    open_.emplace_back(GTK_WINDOW(dialog));
    signals_.add<void(GtkDialog*, int)>(
        dialog, "response", [this, answered = std::move(answered)](GtkDialog* d, int response) {
            // Closed before the reply, which may open the next dialog.
            open_.remove_if([d](const glib::Window& w) { return w.get() == GTK_WINDOW(d); });
            if (answered)
                answered(response);
        });
    gtk_window_present(GTK_WINDOW(dialog));
}

void Dialogs::alert(GtkWindow* parent, const std::string& message, std::function<void()> closed) {
    // The message goes in as an argument to "%s", so a percent sign in it is shown as it is and
    // not read as a format.
    run(gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                               message.c_str()),
        [closed = std::move(closed)](int) {
            if (closed)
                closed();
        });
}

void Dialogs::confirm(GtkWindow* parent, const Confirmation& question,
                      std::function<void(bool)> reply) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question.message.c_str());
    if (!question.informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 question.informativeText.c_str());
    // The ids 1 and 2 are positive, while GTK's own responses are negative. Closing the window
    // without a button therefore gives neither, and the reply is false, as for the second button.
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.secondButton.c_str(), 2);
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.firstButton.c_str(), 1);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
    run(dialog, [reply = std::move(reply)](int response) {
        if (reply)
            reply(response == 1);
    });
}

void Dialogs::chooseFiles(GtkWindow* parent, bool multiple,
                          std::function<void(std::optional<std::vector<std::string>>)> reply) {
    // GTK doesn't keep a native chooser alive while it is shown, so the list holds it until the
    // response. A list also keeps this reference valid when others are added.
    auto& chooser = choosers_.emplace_back(gtk_file_chooser_native_new(
        "Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), multiple);
    signals_.add<void(GtkNativeDialog*, int)>(
        chooser.get(), "response",
        [this, reply = std::move(reply)](GtkNativeDialog* native, int response) {
            // Stays empty unless the member accepts, so the reply can tell a cancelled chooser
            // from a list of files.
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
            // Copied first: dropping the chooser may free this handler.
            auto answer = reply;
            choosers_.remove_if(
                [native](const auto& c) { return GTK_NATIVE_DIALOG(c.get()) == native; });
            if (answer)
                answer(std::move(files));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
}

} // namespace tolvane
