/*
 * Builds a question and a warning as GTK message dialogs and runs each through one shared helper,
 * which blocks in a nested main loop until the user responds and then destroys the window.
 */
#include "app/move/GtkMoveDialogs.h"

#include <gtk/gtk.h>

namespace velmora {

namespace {

// GTK's own response ids are negative, so these positive ones cannot collide with them.
enum Response { kInstall = 1, kLater = 2 };

// Runs a modal message dialog, brought to the front, and returns its response.
int runDialog(GtkWidget* dialog)
{
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // gtk_dialog_run leaves the dialog alive, so it has to be destroyed here.
    gtk_widget_destroy(dialog);
    // Let the window go away before the process moves on (or ends).
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    return response;
}

} // namespace

bool GtkMoveDialogs::askToInstall()
{
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", MoveTexts::kQuestion);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", MoveTexts::kExplanation);
    gtk_dialog_add_button(GTK_DIALOG(dialog), MoveTexts::kInstall, kInstall);
    gtk_dialog_add_button(GTK_DIALOG(dialog), MoveTexts::kLater, kLater);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kInstall);
    // Closing the window yields GTK_RESPONSE_DELETE_EVENT, which is not kInstall and so counts as
    // declining.
    return runDialog(dialog) == kInstall;
}

void GtkMoveDialogs::showFailure()
{
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", MoveTexts::kFailure);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", MoveTexts::kFailureDetail);
    (void)runDialog(dialog);
}

} // namespace velmora
