#include "reading/MouseWordReader.h"

#include <algorithm>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/BackgroundExecutor.h"
#include "support/Log.h"

namespace velmora {

namespace {
// `monitors`, when given, receives the monitors the search was made with.
WindowSearch searchAt(WindowList& windows, PointF pointer, std::vector<DisplayMonitor>* monitors = nullptr)
{
    WindowSearch search;
    // Windows away from the pointer never decide the search.
    search.windows = windows.windowsAt(pointer);
    search.pointer = pointer;
    search.dockPIDs = windows.dockPIDs();
    auto displays = windows.monitors();
    for (const auto& monitor : displays)
        search.displayFrames.push_back(monitor.frame);
    search.ownPID = currentProcessID();
    search.cursorLayer = windows.cursorLayer();
    if (monitors)
        *monitors = std::move(displays);
    return search;
}
} // namespace

std::optional<MouseWordTarget> MouseWordReader::current()
{
    auto& windows = m_services.windows;
    const auto pointer = windows.pointerLocation();
    if (!pointer)
        return std::nullopt;
    std::vector<DisplayMonitor> monitors;
    const auto search = searchAt(windows, *pointer, &monitors);
    const auto window = findPointedWindow(search);
    if (!window)
        return std::nullopt;
    for (const auto& monitor : monitors) {
        if (monitor.frame.contains(*pointer))
            return MouseWordTarget{
                *pointer, monitor.displayID, window->pid, monitor.frame, window->number, window->bounds};
    }
    return std::nullopt;
}

bool MouseWordReader::screenPermitted()
{
    return m_services.windows.screenCapturePermitted();
}

bool MouseWordReader::screenSwitchOn()
{
    if (screenPermitted())
        return true;
    const auto own = currentProcessID();
    for (const auto& window : m_services.windows.windows()) {
        const bool others = !window.ownerPID || *window.ownerPID != own;
        if (others && window.layer && *window.layer == 0 && !window.name.empty())
            return true;
    }
    return false;
}

bool MouseWordReader::requestScreenPermission()
{
    return m_services.windows.requestScreenCapture();
}

void MouseWordReader::prewarm()
{
    if (m_prewarmed || !screenPermitted())
        return;
    m_prewarmed = true;
    asio::post(m_services.blocking, [recognizer = &m_services.recognizer] {
        try {
            recognizer->prewarm(firstPass);
        } catch (const std::exception&) {
        }
    });
}

void MouseWordReader::prewarmRereading()
{
    // The first pass reads again, with its rereading settings' engine (the other script),
    // the words it doubts and the start of the line below a full stop, which most pictures
    // have: started at a first reading it cost that reading hundreds of milliseconds. It is
    // started after the first lookup, not beside it: beside the panel's first web process it
    // made the first lookup slower by about a hundred.
    if (!m_prewarmed || m_rereadingPrewarmed || !firstPass.rereading || !screenPermitted())
        return;
    m_rereadingPrewarmed = true;
    asio::post(m_services.blocking, [recognizer = &m_services.recognizer] {
        try {
            recognizer->prewarm(*firstPass.rereading);
        } catch (const std::exception&) {
        }
    });
}

Awaitable<bool> MouseWordReader::windowStillPointed(MouseWordTarget target, bool displayToo)
{
    auto* windows = &m_services.windows;
    // Named first: g++ 12 destroys a lambda temporary of a co_await expression twice.
    const auto check = [windows, target, displayToo] {
        logHop(LogCategory::lookup, "Hop window check started");
        // The displays of the search itself: one read of them fewer.
        std::vector<DisplayMonitor> monitors;
        const auto found = findPointedWindow(searchAt(*windows, target.point, &monitors));
        bool pointed = found && found->number == target.windowID;
        if (pointed && displayToo) {
            pointed = std::any_of(monitors.begin(), monitors.end(),
                [&](const DisplayMonitor& monitor) { return monitor.displayID == target.displayID; });
        }
        logHop(LogCategory::lookup, "Hop window check ended");
        return pointed;
    };
    co_return co_await runOn(m_services.blocking, check);
}

bool MouseWordReader::askForWebAccessibility(std::int32_t pid)
{
    // Only remembered: the desktop has no per-application switch for web content, and
    // the session-wide screen-reader flag is never touched.
    return m_webAccessibilityAsked.insert(pid).second;
}

Awaitable<std::optional<PointedReading>> MouseWordReader::accessibility(MouseWordTarget target)
{
    if (!co_await windowStillPointed(target)) {
        logDefault(LogCategory::lookup, "Read stopped: the pointed window is no longer the one under the pointer");
        throw MouseWordError{MouseWordError::Kind::unavailable};
    }
    const bool justAsked = askForWebAccessibility(target.pid);
    auto* accessibility = &m_services.accessibility;
    const auto pid = target.pid;
    const auto point = target.point;
    const auto window = target.windowFrame;
    const auto walk = [accessibility, pid, point, window, justAsked] {
        if (!accessibility->trusted()) {
            logDefault(LogCategory::lookup, "Read: no accessibility permission, using the picture only");
            return std::optional<PointedReading>{};
        }
        logHop(LogCategory::lookup, "Hop accessibility walk started");
        auto found = accessibilityWalk(*accessibility, pid, point, window, justAsked);
        logHop(LogCategory::lookup, "Hop accessibility walk ended");
        return found;
    };
    co_return co_await accessibility->onServiceThread(walk);
}

Awaitable<PointedReading> MouseWordReader::read(MouseWordTarget target)
{
    logHop(LogCategory::lookup, "Hop reading started");
    const auto fromAccessibility = co_await accessibility(target);
    if (fromAccessibility && fromAccessibility->isWord()) {
        logHop(LogCategory::lookup, "Hop reading ended");
        co_return *fromAccessibility;
    }
    if (!screenPermitted()) {
        if (fromAccessibility)
            co_return *fromAccessibility;
        throw MouseWordError{MouseWordError::Kind::permission};
    }
    std::optional<PointedReading> fromPicture;
    try {
        fromPicture = co_await localOCR(target);
    } catch (const MouseWordError& error) {
        if (error.kind() != MouseWordError::Kind::unavailable || !fromAccessibility)
            throw;
    }
    logHop(LogCategory::lookup, "Hop reading ended");
    if (!fromPicture)
        co_return *fromAccessibility; // the picture had nothing readable
    if (fromPicture->isWord() || !fromAccessibility)
        co_return *fromPicture;
    co_return *fromAccessibility;
}

} // namespace velmora
