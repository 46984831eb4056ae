/*
 * Walks the accessibility trees of another process and hands each element to a callback until one
 * gives a result. findShown does the walking; shownRange and editableText supply callbacks that
 * look for a piece of text or for an editable element. The whole walk, callbacks included, runs
 * inside one AtSpiThread task. A failed AT-SPI query counts as nothing found there, and the search
 * goes on.
 */
#include "support/ShownText.h"

#include <algorithm>
#include <string>

#include <atspi/atspi.h>

#include "system/AtSpiThread.h"
#include "system/GlibPtr.h"

namespace velmora::testing {

std::optional<RectF> findShown(pid_t pid, const std::function<std::optional<RectF>(AtspiAccessible*)>& match)
{
    std::optional<RectF> found;
    // The task writes `found` by reference, so the return below relies on runAndWait coming back
    // after the task has ended.
    AtSpiThread::shared().runAndWait([&] {
        const GObjectPtr<AtspiAccessible> desktop{atspi_get_desktop(0)};
        const std::function<void(AtspiAccessible*, int)> search = [&](AtspiAccessible* node, int depth) {
            // The application is at depth 0, so elements down to depth 14 are matched. With the
            // cap of 100 children, this bounds the walk through huge or cyclic trees.
            if (found || depth > 14)
                return;
            // A parent is tried before its children, so an outer element wins over one nested in
            // it.
            found = match(node);
            GError* error = nullptr;
            // A failed count is negative, so the loop does not run.
            const int children = std::min(atspi_accessible_get_child_count(node, &error), 100);
            g_clear_error(&error);
            for (int i = 0; i < children && !found; ++i) {
                if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error)) {
                    search(child, depth + 1);
                    // The child reference is owned here and must be dropped once its subtree is
                    // done.
                    g_object_unref(child);
                }
                g_clear_error(&error);
            }
        };
        GError* error = nullptr;
        const int applications = atspi_accessible_get_child_count(desktop.get(), &error);
        g_clear_error(&error);
        for (int i = 0; i < applications && !found; ++i) {
            if (AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop.get(), i, &error)) {
                // The search goes on after a matching application without a hit, as a process may
                // have registered more than one.
                if (atspi_accessible_get_process_id(application, &error) == static_cast<guint>(pid))
                    search(application, 0);
                g_object_unref(application);
            }
            g_clear_error(&error);
        }
    });
    return found;
}

std::optional<RectF> rectOf(AtspiRect* rect)
{
    if (!rect)
        return std::nullopt;
    const RectF result{{double(rect->x), double(rect->y)}, {double(rect->width), double(rect->height)}};
    g_free(rect);
    return result.isEmpty() ? std::nullopt : std::optional{result};
}

namespace {

// All of a text element's characters, as UTF-8.
std::string wholeText(AtspiText* text)
{
    // A failed or empty count skips the fetch, and a failed fetch gives null; both end as an empty
    // string.
    GError* error = nullptr;
    const int count = atspi_text_get_character_count(text, &error);
    g_clear_error(&error);
    const GCharPtr all{count > 0 ? atspi_text_get_text(text, 0, count, &error) : nullptr};
    g_clear_error(&error);
    return all ? all.get() : "";
}

} // namespace

std::optional<RectF> shownRange(pid_t pid, std::string_view needle)
{
    return findShown(pid, [&](AtspiAccessible* node) -> std::optional<RectF> {
        const GObjectPtr<AtspiText> text{atspi_accessible_get_text_iface(node)};
        if (!text)
            return std::nullopt;
        const auto content = wholeText(text.get());
        const auto at = content.find(needle);
        if (at == std::string::npos)
            return std::nullopt;
        // AT-SPI counts characters; the text before the match may be anything.
        const auto start = g_utf8_strlen(content.data(), static_cast<gssize>(at));
        // For "é x" and the needle "x", find gives byte 3 but the character offset is 2, so the
        // range asked for is 2 to 3.
        const auto length = g_utf8_strlen(needle.data(), static_cast<gssize>(needle.size()));
        GError* error = nullptr;
        auto* rect = atspi_text_get_range_extents(
            text.get(), static_cast<gint>(start), static_cast<gint>(start + length), ATSPI_COORD_TYPE_SCREEN, &error);
        g_clear_error(&error);
        return rectOf(rect);
    });
}

std::optional<std::string> editableText(pid_t pid)
{
    // findShown can carry only bounds, so the text leaves the callback through this variable. An
    // editable element without text still gives an engaged, empty string.
    std::optional<std::string> found;
    (void)findShown(pid, [&](AtspiAccessible* node) -> std::optional<RectF> {
        const GObjectPtr<AtspiStateSet> states{atspi_accessible_get_state_set(node)};
        if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE))
            return std::nullopt;
        const GObjectPtr<AtspiText> text{atspi_accessible_get_text_iface(node)};
        if (!text)
            return std::nullopt;
        found = wholeText(text.get());
        return RectF{}; // any value ends the search
    });
    return found;
}

} // namespace velmora::testing
