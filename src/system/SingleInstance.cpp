/*
 * Hands the command line of each start to the one running process, where a flag tells that
 * process's own start from the later ones. Both callbacks have to be set before `run`, since the
 * signal arrives from inside it.
 */
#include "system/SingleInstance.h"

#include <gtk/gtk.h>

namespace velmora {

namespace {

SingleInstance::Arguments argumentsOf(GApplicationCommandLine* commandLine)
{
    gint count = 0;
    gchar** raw = g_application_command_line_get_arguments(commandLine, &count);
    SingleInstance::Arguments arguments;
    // Index 0 is the program's name, so a start without arguments gives an empty list.
    for (gint i = 1; i < count; ++i)
        arguments.emplace_back(raw[i]);
    g_strfreev(raw);
    return arguments;
}

} // namespace

SingleInstance::SingleInstance(const std::string& applicationID)
    : m_application(gtk_application_new(applicationID.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE))
{
    g_signal_connect(m_application, "command-line",
        G_CALLBACK(+[](GApplication* application, GApplicationCommandLine* commandLine, gpointer data) -> gint {
            auto* self = static_cast<SingleInstance*>(data);
            const auto arguments = argumentsOf(commandLine);
            if (!self->m_started) {
                // Set before the callback, so a start that arrives while it runs counts as a
                // reopening.
                self->m_started = true;
                // Alive without windows: the tray keeps the application.
                g_application_hold(application);
                if (self->onFirstStart)
                    self->onFirstStart(arguments);
            } else if (self->onReopen) {
                self->onReopen(arguments);
            }
            return 0;
        }),
        this);
}

SingleInstance::~SingleInstance()
{
    g_object_unref(m_application);
}

int SingleInstance::run(int argc, char** argv)
{
    return g_application_run(G_APPLICATION(m_application), argc, argv);
}

void SingleInstance::quit()
{
    // The flag pairs the release with the hold: a second `quit` does not release again.
    if (m_started) {
        m_started = false;
        g_application_release(G_APPLICATION(m_application));
    }
    g_application_quit(G_APPLICATION(m_application));
}

} // namespace velmora
