// Gives the clipboard back as the paste does (a plain-text and an HTML form, through
// GtkSelectionClipboard) and quits as the application does: handing the clipboard to the
// desktop's clipboard manager first. Usage: velmora-test-clipboard-quitter PLAIN HTML

#include <gtk/gtk.h>

#include "system/GtkSelectionClipboard.h"

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 3)
        return 2;
    velmora::GtkSelectionClipboard clipboard;
    clipboard.restore(velmora::Selection::clipboard, {{"text/plain", argv[1]}, {"text/html", argv[2]}});
    clipboard.storeAtQuit();
    return 0;
}
