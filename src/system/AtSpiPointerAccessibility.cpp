/*
 * Finds the accessible element under a point in one process and wraps it so that its role, text,
 * character bounds and parents can be read. elementAt goes from the desktop to the application
 * with the given pid, picks one frame, asks holdsSecureEntry about it, and lets deepestAt descend
 * to the element that AtSpiElement then owns. Failed calls pass through quietly and come out as an
 * empty optional, a null pointer, zero or false, so a walk simply ends early. The root origin is
 * read once per elementAt and carried by the element and its parents, so their coordinates agree.
 */
#include "system/AtSpiPointerAccessibility.h"

#include <atspi/atspi.h>

#include <vector>

#include "reading/FrameMatch.h"
#include "support/Log.h"
#include "system/AtSpiStates.h"
#include "system/AtSpiThread.h"
#include "system/GlibPtr.h"
#include "system/X11Connection.h"
#include "system/X11Monitors.h"

namespace velmora {

namespace {

// Runs a libatspi call; a GError, which every failed call to another application gives,
// becomes "no answer".
template <typename Call> auto quietly(Call&& call)
{
    GError* raw = nullptr;
    auto result = call(&raw);
    const GErrorPtr error{raw};
    // The result is handed back even when the call failed, so that the caller can still release
    // whatever came with the error.
    return std::pair{std::move(result), error != nullptr};
}

using AccessiblePtr = GObjectPtr<AtspiAccessible>;

std::optional<RectF> extentsOf(AtspiAccessible* accessible)
{
    const GObjectPtr<AtspiComponent> component{atspi_accessible_get_component_iface(accessible)};
    // An element without the component interface has no place on screen. hitTestChildren takes the
    // empty answer as a reason to look through the element, not to skip it.
    if (!component)
        return std::nullopt;
    auto [rect, failed]
        = quietly([&](GError** e) { return atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, e); });
    // Takes ownership before the checks, so the rectangle is freed on each way out.
    const std::unique_ptr<AtspiRect, FreeWith<g_free>> owned{rect};
    // A window may reach past the screen's top or left edge: only an empty size is unusable.
    if (failed || !rect || rect->width <= 0 || rect->height <= 0)
        return std::nullopt;
    return RectF{{double(rect->x), double(rect->y)}, {double(rect->width), double(rect->height)}};
}

bool isShowing(AtspiAccessible* accessible)
{
    return hasFreshState(accessible, ATSPI_STATE_SHOWING);
}

AccessiblePtr childAt(AtspiAccessible* accessible, int index)
{
    auto [child, failed]
        = quietly([&](GError** e) { return atspi_accessible_get_child_at_index(accessible, index, e); });
    // Owned before the failure check: a reference that arrives together with an error is still
    // released.
    AccessiblePtr owned{child};
    return failed ? nullptr : std::move(owned);
}

int childCount(AtspiAccessible* accessible)
{
    auto [count, failed] = quietly([&](GError** e) { return atspi_accessible_get_child_count(accessible, e); });
    // Zero on failure makes the callers' loops run no turns, the same as for an element without
    // children.
    return failed ? 0 : count;
}

// A showing child holding the point, looking through children without usable extents.
AccessiblePtr hitTestChildren(AtspiAccessible* accessible, PointF point, int depth)
{
    // Each child costs several calls to the other application, so a long list is cut: of 250
    // children only the first 200 are tested.
    constexpr int kMostChildren = 200;
    const int count = std::min(childCount(accessible), kMostChildren);
    for (int i = 0; i < count; ++i) {
        auto child = childAt(accessible, i);
        if (!child || !isShowing(child.get()))
            continue;
        const auto extents = extentsOf(child.get());
        // The first match in child order wins; later siblings that also hold the point are not
        // looked at.
        if (extents && extents->contains(point))
            return child;
        // Only children without usable extents are looked into. The first call has depth 0 and a
        // call at depth 3 goes no deeper, so at most four levels of children are searched.
        if (!extents && depth < 3) {
            if (auto inner = hitTestChildren(child.get(), point, depth + 1))
                return inner;
        }
    }
    return nullptr;
}

AccessiblePtr deepestAt(AccessiblePtr element, PointF point)
{
    // Bounds the descent, so that a tree whose elements keep naming one another cannot hold the
    // thread for ever. On reaching the bound, the element found so far is the answer.
    constexpr int kMostLevels = 64;
    for (int level = 0; level < kMostLevels; ++level) {
        AccessiblePtr next;
        if (const GObjectPtr<AtspiComponent> component{atspi_accessible_get_component_iface(element.get())}) {
            auto [child, failed] = quietly([&](GError** e) {
                // The casts drop the fraction: x 100.9 is asked as 100.
                return atspi_component_get_accessible_at_point(component.get(), static_cast<gint>(point.x),
                    static_cast<gint>(point.y), ATSPI_COORD_TYPE_SCREEN, e);
            });
            next.reset(failed ? nullptr : child);
            // On failure next was given null instead of the child, so the child's reference has to
            // be dropped by hand.
            if (failed && child)
                g_object_unref(child);
        }
        // An element that names itself has nothing deeper to offer through its own hit test, which
        // is treated like no answer: its children are tested here instead.
        if (!next || next.get() == element.get())
            next = hitTestChildren(element.get(), point, 0);
        if (!next || next.get() == element.get())
            return element;
        // The child's reference is already held when this assignment releases the element above
        // it.
        element = std::move(next);
    }
    return element;
}

// Whether `frame` holds a password entry that has the focus or lies under the point, asked
// of the application's own collection, so that it is found however deep it lies and
// wherever the hit test stopped (a dialog's filler over its entry).
bool holdsSecureEntry(AtspiAccessible* frame, PointF point)
{
    const GObjectPtr<AtspiCollection> collection{atspi_accessible_get_collection_iface(frame)};
    if (!collection)
        return false;
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
    // A named variable because g_array_append_val takes the address of its argument, which an enum
    // constant does not have.
    const AtspiRole password = ATSPI_ROLE_PASSWORD_TEXT;
    g_array_append_val(roles, password);
    const GObjectPtr<AtspiStateSet> noStates{atspi_state_set_new(nullptr)};
    // The state set is empty and the attributes and interfaces are null, so the role is the only
    // criterion given.
    const GObjectPtr<AtspiMatchRule> rule{atspi_match_rule_new(noStates.get(), ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, roles, ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_NONE, FALSE)};
    // Freed before the rule is checked, so that both outcomes release the array.
    g_array_free(roles, TRUE);
    if (!rule)
        return false;
    constexpr int kMostEntries = 16;
    auto [matches, failed] = quietly([&](GError** e) {
        return atspi_collection_get_matches(
            collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, kMostEntries, TRUE, e);
    });
    if (!matches)
        return false;
    bool secure = false;
    // The loop has no early exit: each turn takes over one element's reference, and g_array_free
    // below releases only the array's storage. Once the answer is known, the remaining turns just
    // release.
    for (guint i = 0; i < matches->len; ++i) {
        const AccessiblePtr entry{g_array_index(matches, AtspiAccessible*, i)}; // each one released
        if (failed || secure || !entry)
            continue;
        // Focus alone is enough, wherever the pointer is; an entry without focus must both hold
        // the point and be showing.
        if (hasFreshState(entry.get(), ATSPI_STATE_FOCUSED)) {
            secure = true;
            continue;
        }
        const auto extents = extentsOf(entry.get());
        secure = extents && extents->contains(point) && isShowing(entry.get());
    }
    g_array_free(matches, TRUE);
    return secure;
}

class AtSpiElement final : public PointedElement {
public:
    // m_text stays null when the element has no text interface, and the text methods then answer
    // nothing without making a call.
    AtSpiElement(AccessiblePtr accessible, PointF rootOrigin)
        : m_accessible(std::move(accessible)), m_text(atspi_accessible_get_text_iface(m_accessible.get())),
          m_rootOrigin(rootOrigin)
    {
    }

    [[nodiscard]] std::optional<std::string> role() override
    {
        auto [name, failed]
            = quietly([&](GError** e) { return atspi_accessible_get_role_name(m_accessible.get(), e); });
        const GCharPtr owned{name};
        if (failed || !name)
            return std::nullopt;
        return std::string{name};
    }

    [[nodiscard]] bool isSecureText() override
    {
        auto [role, failed] = quietly([&](GError** e) { return atspi_accessible_get_role(m_accessible.get(), e); });
        return !failed && role == ATSPI_ROLE_PASSWORD_TEXT;
    }

    [[nodiscard]] std::optional<std::int64_t> offsetAtPoint(PointF global) override
    {
        if (!m_text)
            return std::nullopt;
        const auto point = X11Monitors::toRoot(global, m_rootOrigin);
        auto [offset, failed] = quietly([&](GError** e) {
            return atspi_text_get_offset_at_point(
                m_text.get(), static_cast<gint>(point.x), static_cast<gint>(point.y), ATSPI_COORD_TYPE_SCREEN, e);
        });
        // A negative offset means that no character lies at the point.
        if (failed || offset < 0)
            return std::nullopt;
        return offset;
    }

    [[nodiscard]] std::optional<std::int64_t> characterCount() override
    {
        if (!m_text)
            return std::nullopt;
        auto [count, failed] = quietly([&](GError** e) { return atspi_text_get_character_count(m_text.get(), e); });
        if (failed || count < 0)
            return std::nullopt;
        return count;
    }

    [[nodiscard]] std::optional<std::string> text(std::int64_t start, std::int64_t end) override
    {
        if (!m_text)
            return std::nullopt;
        auto [text, failed] = quietly([&](GError** e) {
            return atspi_text_get_text(m_text.get(), static_cast<gint>(start), static_cast<gint>(end), e);
        });
        const GCharPtr owned{text};
        if (failed || !text)
            return std::nullopt;
        return std::string{text};
    }

    [[nodiscard]] std::optional<RectF> bounds(std::int64_t location, std::int64_t length) override
    {
        if (!m_text)
            return std::nullopt;
        auto [rect, failed] = quietly([&](GError** e) {
            // The service wants an end offset, not a length: location 5 with length 3 asks for 5
            // to 8, the characters 5, 6 and 7.
            return atspi_text_get_range_extents(m_text.get(), static_cast<gint>(location),
                static_cast<gint>(location + length), ATSPI_COORD_TYPE_SCREEN, e);
        });
        const std::unique_ptr<AtspiRect, FreeWith<g_free>> owned{rect};
        if (failed || !rect || rect->width <= 0 || rect->height <= 0)
            return std::nullopt;
        return X11Monitors::toGlobal(
            RectF{{double(rect->x), double(rect->y)}, {double(rect->width), double(rect->height)}}, m_rootOrigin);
    }

    [[nodiscard]] std::unique_ptr<PointedElement> parent() override
    {
        auto [parent, failed] = quietly([&](GError** e) { return atspi_accessible_get_parent(m_accessible.get(), e); });
        AccessiblePtr owned{parent};
        // A missing parent ends a climb in the same way as a failed call.
        if (failed || !owned)
            return nullptr;
        return std::make_unique<AtSpiElement>(std::move(owned), m_rootOrigin);
    }

private:
    // Must stay declared before m_text, whose initialiser reads this member after the
    // constructor's parameter has been moved from.
    AccessiblePtr m_accessible;
    GObjectPtr<AtspiText> m_text;
    PointF m_rootOrigin;
};

} // namespace

AtSpiPointerAccessibility::AtSpiPointerAccessibility(AtSpiThread& thread, RootOrigin rootOrigin)
    : m_thread(thread), m_rootOrigin(std::move(rootOrigin))
{
}

AtSpiPointerAccessibility::~AtSpiPointerAccessibility() = default;

PointF AtSpiPointerAccessibility::rootOrigin()
{
    if (m_rootOrigin)
        return m_rootOrigin();
    // The connection is opened on first need and tried once; after a failure the flag keeps later
    // reads from trying and logging again.
    if (!m_connection && !m_connectionFailed) {
        try {
            m_connection = std::make_unique<X11Connection>();
        } catch (const X11Error& error) {
            // Without the display the root's origin is the best guess.
            m_connectionFailed = true;
            logDefault(LogCategory::lookup, std::string{"Read: no X display for the monitors: "} + error.what());
        }
    }
    // The monitors are read anew on each call, so a changed layout counts from the next element
    // read.
    return m_connection ? X11Monitors::read(*m_connection).origin() : PointF{};
}

Awaitable<std::optional<PointedReading>> AtSpiPointerAccessibility::onServiceThread(Walk walk)
{
    // The walk is handed over whole, as one piece of posted work, so the elements it obtains can
    // be used and released on the thread they belong to.
    co_return co_await m_thread.call(std::move(walk));
}

bool AtSpiPointerAccessibility::trusted()
{
    // Any client may read the accessibility bus; without one there is nothing to ask.
    return m_thread.connected();
}

ElementAtPoint AtSpiPointerAccessibility::elementAt(std::int32_t pid, PointF global, RectF globalWindow)
{
    // Read once, so that point and window are shifted alike. With the primary monitor at root
    // (1920, 0), the global point (100, 50) becomes root (2020, 50).
    const auto origin = rootOrigin();
    const auto point = X11Monitors::toRoot(global, origin);
    const auto window = X11Monitors::toRoot(globalWindow, origin);
    const AccessiblePtr desktop{atspi_get_desktop(0)};
    if (!desktop)
        return {};
    const int applications = childCount(desktop.get());
    for (int i = 0; i < applications; ++i) {
        auto application = childAt(desktop.get(), i);
        if (!application)
            continue;
        auto [owner, failed]
            = quietly([&](GError** e) { return atspi_accessible_get_process_id(application.get(), e); });
        // An application that does not tell its process is passed over; the first one with the pid
        // decides the result, even if none of its frames fits.
        if (failed || static_cast<std::int32_t>(owner) != pid)
            continue;
        // The application's frame that is the window under the point, then down to the
        // deepest element.
        constexpr int kMostFrames = 64;
        const int count = std::min(childCount(application.get()), kMostFrames);
        std::vector<AccessiblePtr> frames;
        std::vector<std::optional<RectF>> extents;
        for (int f = 0; f < count; ++f) {
            auto frame = childAt(application.get(), f);
            if (!frame || !isShowing(frame.get()))
                continue;
            // Both vectors grow together, with an empty entry for a frame without usable extents,
            // so the index matchingFrame returns fits both.
            extents.push_back(extentsOf(frame.get()));
            frames.push_back(std::move(frame));
        }
        const auto chosen = matchingFrame(extents, point, window);
        if (!chosen) {
            logDefault(LogCategory::lookup,
                "Read: none of the app's " + std::to_string(frames.size()) + " frames is the pointed window");
            return {};
        }
        auto& frame = frames[*chosen];
        // Has to come before the next statement, which moves the frame into deepestAt and leaves
        // this pointer null.
        const bool secure = holdsSecureEntry(frame.get(), point);
        return ElementAtPoint{std::make_unique<AtSpiElement>(deepestAt(std::move(frame), point), origin), 0, secure};
    }
    return {};
}

} // namespace velmora
