#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;

namespace velmora {

// One running copy per user session: the program's GtkApplication, named by the bundle
// identifier on the session bus. The first start runs the application; a later start
// hands its arguments to the running copy over D-Bus and ends with status 0. The
// application stays alive without windows (it lives in the tray) until `quit`.
// UI thread (the thread that calls `run`).
class SingleInstance {
public:
    using Arguments = std::vector<std::string>; // without the program name

    explicit SingleInstance(const std::string& applicationID);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // In the running copy: its own start, once, before anything else (build the model and
    // the windows here).
    std::function<void(const Arguments& arguments)> onFirstStart;
    // In the running copy: a later start of the program, handed over.
    std::function<void(const Arguments& arguments)> onReopen;

    // Runs the main loop until `quit` (the first start) or until the arguments are handed
    // over (a later one). Returns the process's exit status.
    int run(int argc, char** argv);
    void quit();

    // For actions exported on the bus and windows added by the shell.
    [[nodiscard]] GtkApplication* application() const noexcept { return m_application; }

private:
    GtkApplication* m_application = nullptr;
    bool m_started = false;
};

} // namespace velmora
