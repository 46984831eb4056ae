#pragma once

typedef struct _GtkWindow GtkWindow;

namespace velmora {

// Shows `window` raised and focused, stamped with the X server's current time. Window
// managers refuse focus to a request older than the user's last input, and a present
// without a timestamp (a start handed over by another process, a tray click routed
// through D-Bus) carries none they trust. Realizes the window first. UI thread.
void presentWithServerTime(GtkWindow* window);

} // namespace velmora
