// A small application for the launch tests: one main window ("consumer-main", titled with
// the application's name) behind the real single-instance hand-over and launch delegate.
// It writes its main window's X id to $VELMORA_PROBE_RECORD once the window is built, and
// appends "reopen" there for every later start handed over to it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "app/launch/ConsumerLaunchDelegate.h"
#include "identity/ApplicationIdentity.h"
#include "system/GtkApplicationWindows.h"
#include "system/SingleInstance.h"

namespace {

void record(const std::string& line)
{
    const char* path = std::getenv("VELMORA_PROBE_RECORD");
    if (!path)
        return;
    std::ofstream{path, std::ios::app} << line << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    using namespace velmora;
    const char* id = std::getenv("VELMORA_PROBE_ID");
    SingleInstance instance{id ? id : "app.velmora.test.launchprobe"};
    ConsumerLaunchDelegate delegate{std::make_shared<GtkApplicationWindows>()};

    instance.onFirstStart = [&](const SingleInstance::Arguments& arguments) {
        delegate.willFinishLaunching(arguments);
        auto* window = gtk_application_window_new(instance.application());
        gtk_window_set_role(GTK_WINDOW(window), ConsumerLaunchDelegate::kMainWindowRole);
        gtk_window_set_title(GTK_WINDOW(window), ApplicationIdentity::appName().c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
        gtk_widget_realize(window);
        if (!delegate.loginLaunch())
            gtk_widget_show_all(window);
        delegate.hideLoginWindow();
        char xid[32];
        std::snprintf(xid, sizeof xid, "%lu", GDK_WINDOW_XID(gtk_widget_get_window(window)));
        record(xid);
    };
    instance.onReopen = [&](const SingleInstance::Arguments&) {
        delegate.reopen();
        record("reopen");
    };
    return instance.run(argc, argv);
}
