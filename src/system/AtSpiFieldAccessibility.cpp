/*
 * Finds the focused field of another process through libatspi and reads its shape, text and
 * selection. Each query first checks the connection, then packs its libatspi calls into a lambda
 * that runs on the AT-SPI thread while the caller awaits it. The handles that focus() returns are
 * passed back to shape(), value() and selection(), which work on the native object inside. A
 * focus-event listener remembers the last focused element in memory it shares with focus(), which
 * saves a tree search when that element still holds.
 */
#include "system/AtSpiFieldAccessibility.h"

#include <deque>
#include <string>
#include <utility>

#include <atspi/atspi.h>

#include "system/AtSpiStates.h"
#include "system/GlibPtr.h"

namespace velmora {

namespace {

// A text longer than this is not read: the guard refuses it anyway, and reading it
// would hold a slow application for nothing.
constexpr gint kMaxReadCharacters = 1'000'000;
// How many showing descendants the search for the focused element looks at.
constexpr int kMaxSearchedElements = 3000;

using AccessiblePtr = GObjectPtr<AtspiAccessible>;

// Whether a call failed; its error is dropped: every failure here reads as "not there".
bool failed(GError* raw)
{
    // Takes ownership and frees the error on return. The caller's own pointer is not cleared, so
    // it must be set to null again before it is passed to another call.
    const GErrorPtr error{raw};
    return error != nullptr;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    return hasFreshState(accessible, state);
}

ProcessId processOf(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(accessible, &error);
    // A failed query gives 0, so applicationOf cannot mistake it for a process with a positive id.
    return failed(error) ? 0 : static_cast<ProcessId>(pid);
}

AccessiblePtr childAt(AtspiAccessible* parent, gint index)
{
    GError* error = nullptr;
    AccessiblePtr child{atspi_accessible_get_child_at_index(parent, index, &error)};
    // The child is already owned when the error is checked, so a reference returned along with an
    // error is still released. Callers test for null as well, since the result may be empty.
    return failed(error) ? nullptr : std::move(child);
}

gint childCount(AtspiAccessible* parent)
{
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(parent, &error);
    // A failure counts as no children, so the loops over children simply do not run.
    return failed(error) ? 0 : count;
}

// The application object of process `pid` among the desktop's children.
AccessiblePtr applicationOf(ProcessId pid)
{
    const AccessiblePtr desktop{atspi_get_desktop(0)};
    if (!desktop)
        return nullptr;
    const gint count = childCount(desktop.get());
    for (gint i = 0; i < count; ++i) {
        auto application = childAt(desktop.get(), i);
        // The first match wins: if a process has several application objects, only the first one's
        // windows are considered.
        if (application && processOf(application.get()) == pid)
            return application;
    }
    return nullptr;
}

// The application's active top-level window (a frame or a dialog).
AccessiblePtr activeWindowOf(AtspiAccessible* application)
{
    const gint count = childCount(application);
    for (gint i = 0; i < count; ++i) {
        auto window = childAt(application, i);
        if (window && hasState(window.get(), ATSPI_STATE_ACTIVE))
            return window;
    }
    return nullptr;
}

// The top-level window that holds `element`: its ancestor whose parent is the application.
AccessiblePtr windowHolding(AtspiAccessible* element)
{
    // The element is borrowed, and AccessiblePtr releases what it holds, so it needs a reference
    // of its own.
    AccessiblePtr current{static_cast<AtspiAccessible*>(g_object_ref(element))};
    // The step limit ends the climb when a broken tree loops back on itself or is extremely deep.
    for (int depth = 0; depth < 200 && current; ++depth) {
        GError* error = nullptr;
        AccessiblePtr parent{atspi_accessible_get_parent(current.get(), &error)};
        if (failed(error) || !parent)
            return nullptr;
        error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(parent.get(), &error);
        if (failed(error))
            return nullptr;
        // The role is checked on the parent, so the result is the window and not the application.
        // For entry, panel, frame, application, the third pass has the frame as current and
        // returns it.
        if (role == ATSPI_ROLE_APPLICATION)
            return current;
        current = std::move(parent);
    }
    return nullptr;
}

bool sameObject(AtspiAccessible* a, AtspiAccessible* b)
{
    // Two wrappers can stand for one remote object, so identity is the bus name plus the object
    // path. A path is unique only within its connection, which is why both must match. An object
    // without an application equals nothing, not even itself.
    const auto* first = ATSPI_OBJECT(a);
    const auto* second = ATSPI_OBJECT(b);
    return first->app && second->app && g_strcmp0(first->app->bus_name, second->app->bus_name) == 0
        && g_strcmp0(first->path, second->path) == 0;
}

// The focused element below `window`, found among showing descendants, breadth first.
AccessiblePtr searchFocused(AtspiAccessible* window)
{
    std::deque<AccessiblePtr> queue;
    queue.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(window)));
    // The limit counts elements taken from the queue, not those added. The window is number 0: it
    // is expanded but never returned. With ten showing children, they are numbers 1 to 10 and the
    // grandchildren start at 11.
    for (int seen = 0; !queue.empty() && seen < kMaxSearchedElements; ++seen) {
        auto current = std::move(queue.front());
        queue.pop_front();
        if (seen > 0 && hasState(current.get(), ATSPI_STATE_FOCUSED))
            return current;
        const gint count = childCount(current.get());
        // The limit applies to each parent too, because every child costs calls to the other
        // application and the count is whatever that application reports.
        for (gint i = 0; i < count && i < kMaxSearchedElements; ++i) {
            auto child = childAt(current.get(), i);
            // An element that is not showing is dropped together with everything below it.
            if (child && hasState(child.get(), ATSPI_STATE_SHOWING))
                queue.push_back(std::move(child));
        }
    }
    return nullptr;
}

} // namespace

// The element the last focus event named; read and written on the AT-SPI thread only.
struct AtSpiFieldAccessibility::FocusMemory {
    AccessiblePtr lastFocused;
};

namespace {

// A handle the core may copy freely: the last copy releases the object on the AT-SPI
// thread, where libatspi's bookkeeping lives.
AccessibleElement handleFor(AtSpiThread& thread, AccessiblePtr accessible)
{
    // The names are copied while the pointer still owns the object; ownership passes to the shared
    // pointer only afterwards. A missing name becomes an empty string.
    const auto* object = ATSPI_OBJECT(accessible.get());
    AccessibleElement element{
        .busName = object->app && object->app->bus_name ? object->app->bus_name : "",
        .path = object->path ? object->path : "",
    };
    auto* raw = accessible.release();
    // The deleter keeps a reference to the thread object, so that object must outlive every copy
    // of the handle.
    element.native = std::shared_ptr<const void>(raw, [&thread](const void* pointer) {
        auto* owned = const_cast<void*>(pointer); // NOLINT: released exactly once, here
        if (thread.isCurrentThread())
            g_object_unref(owned);
        else
            thread.post([owned] { g_object_unref(owned); });
    });
    return element;
}

AtspiAccessible* nativeOf(const std::shared_ptr<const void>& native)
{
    // No reference is added: the caller must keep the shared pointer alive while it uses the
    // result.
    return static_cast<AtspiAccessible*>(const_cast<void*>(native.get())); // NOLINT: borrowed
}

} // namespace

AtSpiFieldAccessibility::AtSpiFieldAccessibility(AtSpiThread& thread)
    : m_thread(thread), m_focus(std::make_shared<FocusMemory>())
{
    // The listener owns the memory jointly and does not capture this object. Only a gained focus
    // is recorded; a loss leaves the old element in place, so focus() must check its state again.
    // The event's source is borrowed, hence the extra reference.
    m_focusEvents = m_thread.listen("object:state-changed:focused", [memory = m_focus](const AtspiEvent& event) {
        if (event.detail1 != 0 && event.source)
            memory->lastFocused.reset(static_cast<AtspiAccessible*>(g_object_ref(event.source)));
    });
    recheckTrust();
    m_thread.runAndWait([] {}); // the first answer is known before anyone asks
}

AtSpiFieldAccessibility::~AtSpiFieldAccessibility()
{
    // The subscription goes first, so that no later event can refill the memory after it is
    // cleared.
    m_focusEvents = {};
    // The remembered element is released on its own thread.
    m_thread.runAndWait([memory = m_focus] { memory->lastFocused.reset(); });
}

void AtSpiFieldAccessibility::recheckTrust()
{
    if (!m_thread.connected()) {
        m_trusted->store(false);
        return;
    }
    // Only posted, so trusted() keeps its previous answer until the probe has run. The flag is
    // captured as a shared pointer and stays valid even if this object is gone by then.
    m_thread.post([trusted = m_trusted] {
        const AccessiblePtr desktop{atspi_get_desktop(0)};
        GError* error = nullptr;
        // The count itself is not used; the call is made to see whether the registry answers.
        if (desktop)
            atspi_accessible_get_child_count(desktop.get(), &error);
        // Without a desktop the call was skipped and the error is still null, so nothing is left
        // to free.
        trusted->store(desktop && !failed(error));
    });
}

Awaitable<std::optional<FocusedField>> AtSpiFieldAccessibility::focus(ProcessId pid)
{
    if (!m_thread.connected())
        co_return std::nullopt;
    auto& thread = m_thread;
    const auto read = [&thread, memory = m_focus, pid]() -> std::optional<FocusedField> {
        const auto application = applicationOf(pid);
        if (!application)
            return std::nullopt;
        auto window = activeWindowOf(application.get());
        // A modal window reads as having no field, even when an element in it has the focus.
        if (!window || hasState(window.get(), ATSPI_STATE_MODAL))
            return std::nullopt;
        AccessiblePtr element;
        // The memory is filled by events from every application. The remembered element therefore
        // counts only if it still reports the focus and its top-level window is the active window
        // of this process.
        if (const auto& last = memory->lastFocused; last && hasState(last.get(), ATSPI_STATE_FOCUSED)) {
            if (const auto holder = windowHolding(last.get()); holder && sameObject(holder.get(), window.get()))
                element.reset(static_cast<AtspiAccessible*>(g_object_ref(last.get())));
        }
        // Covers a focus set before the listener started, and a remembered element that is stale
        // or belongs to another window.
        if (!element)
            element = searchFocused(window.get());
        if (!element)
            return std::nullopt;
        return FocusedField{handleFor(thread, std::move(window)), handleFor(thread, std::move(element))};
    };
    co_return co_await m_thread.call(read);
}

// Unlike focus(), this accepts a modal window and does not need a focused element.
Awaitable<std::optional<AccessibleElement>> AtSpiFieldAccessibility::focusedWindow(ProcessId pid)
{
    if (!m_thread.connected())
        co_return std::nullopt;
    auto& thread = m_thread;
    const auto read = [&thread, pid]() -> std::optional<AccessibleElement> {
        const auto application = applicationOf(pid);
        if (!application)
            return std::nullopt;
        auto window = activeWindowOf(application.get());
        if (!window)
            return std::nullopt;
        return handleFor(thread, std::move(window));
    };
    co_return co_await m_thread.call(read);
}

Awaitable<ElementShape> AtSpiFieldAccessibility::shape(const AccessibleElement& element)
{
    if (!m_thread.connected() || !element.native)
        co_return ElementShape{};
    // The copied pointer keeps the object alive until the read has finished, whatever happens to
    // the caller's element. Role, frame and identifier are read independently: a failure in one
    // leaves that part unset and the others are still tried.
    const auto read = [native = element.native]() -> ElementShape {
        auto* accessible = nativeOf(native);
        ElementShape shape;
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(accessible, &error);
        if (!failed(error)) {
            const bool editable = hasState(accessible, ATSPI_STATE_EDITABLE);
            const bool multiLine = hasState(accessible, ATSPI_STATE_MULTI_LINE);
            switch (role) {
            case ATSPI_ROLE_PASSWORD_TEXT:
                shape.role = FieldRole::password;
                break;
            case ATSPI_ROLE_ENTRY:
            case ATSPI_ROLE_SPIN_BUTTON:
                shape.role = multiLine ? FieldRole::multiLine : FieldRole::singleLine;
                break;
            // These roles are also used for plain, read-only text, so they count as a field only
            // when editable. Entries and spin buttons above are accepted without that check.
            case ATSPI_ROLE_TEXT:
            case ATSPI_ROLE_PARAGRAPH:
                if (editable)
                    shape.role = multiLine ? FieldRole::multiLine : FieldRole::singleLine;
                break;
            case ATSPI_ROLE_DOCUMENT_TEXT:
            case ATSPI_ROLE_DOCUMENT_FRAME:
            case ATSPI_ROLE_DOCUMENT_WEB:
                if (editable)
                    shape.role = FieldRole::multiLine;
                break;
            case ATSPI_ROLE_COMBO_BOX:
                shape.role = FieldRole::comboBox;
                break;
            case ATSPI_ROLE_TERMINAL:
                shape.role = FieldRole::terminal;
                break;
            default:
                break;
            }
            // Reached by unlisted roles and by text or documents that are not editable. A
            // read-only paragraph, for instance, becomes other and carries its role name.
            if (!shape.role) {
                shape.role = FieldRole::other;
                const GCharPtr name{atspi_role_get_name(role)};
                shape.otherRole = name ? name.get() : "unknown";
            }
        }
        if (const GObjectPtr<AtspiComponent> component{atspi_accessible_get_component_iface(accessible)}) {
            error = nullptr;
            const std::unique_ptr<AtspiRect, FreeWith<g_free>> rect{
                atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error)};
            if (!failed(error) && rect)
                shape.frame = ScreenRect{rect->x, rect->y, rect->width, rect->height};
        }
        error = nullptr;
        const GHashTablePtr attributes{atspi_accessible_get_attributes(accessible, &error)};
        if (!failed(error) && attributes) {
            // The table owns the string, so it is copied into the shape before the table is freed.
            if (const auto* id = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "id")))
                shape.domIdentifier = id;
        }
        return shape;
    };
    co_return co_await m_thread.call(read);
}

namespace {

// The whole text of `accessible` with its character count, or nothing.
std::optional<std::string> textOf(AtspiAccessible* accessible)
{
    const GObjectPtr<AtspiText> text{atspi_accessible_get_text_iface(accessible)};
    if (!text)
        return std::nullopt;
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text.get(), &error);
    // The size is checked before any text is transferred; exactly 1,000,000 characters are still
    // read.
    if (failed(error) || count < 0 || count > kMaxReadCharacters)
        return std::nullopt;
    error = nullptr;
    // The offsets count characters, but the result is UTF-8, so its byte length can be larger:
    // "你好" is 2 characters and 6 bytes.
    const GCharPtr utf8{atspi_text_get_text(text.get(), 0, count, &error)};
    if (failed(error) || !utf8)
        return std::nullopt;
    return std::string{utf8.get()};
}

} // namespace

Awaitable<std::optional<std::string>> AtSpiFieldAccessibility::value(const AccessibleElement& element)
{
    if (!m_thread.connected() || !element.native)
        co_return std::nullopt;
    const auto read = [native = element.native] { return textOf(nativeOf(native)); };
    co_return co_await m_thread.call(read);
}

Awaitable<std::optional<TextSelection>> AtSpiFieldAccessibility::selection(const AccessibleElement& element)
{
    if (!m_thread.connected() || !element.native)
        co_return std::nullopt;
    const auto read = [native = element.native]() -> std::optional<TextSelection> {
        auto* accessible = nativeOf(native);
        const GObjectPtr<AtspiText> text{atspi_accessible_get_text_iface(accessible)};
        if (!text)
            return std::nullopt;
        GError* error = nullptr;
        gint start = 0;
        gint end = 0;
        const gint selections = atspi_text_get_n_selections(text.get(), &error);
        if (failed(error))
            return std::nullopt;
        // Only the first selection is used when there are several. With none, the caret stands in
        // as a selection of length 0.
        if (selections > 0) {
            error = nullptr;
            const std::unique_ptr<AtspiRange, FreeWith<g_free>> range{atspi_text_get_selection(text.get(), 0, &error)};
            if (failed(error) || !range)
                return std::nullopt;
            // The two ends are put in order, so the length is never negative: offsets 9 and 4 give
            // start 4 and length 5.
            start = std::min(range->start_offset, range->end_offset);
            end = std::max(range->start_offset, range->end_offset);
        } else {
            error = nullptr;
            start = end = atspi_text_get_caret_offset(text.get(), &error);
            if (failed(error))
                return std::nullopt;
        }
        // A negative offset is no position in the text, so it reads as no selection.
        if (start < 0)
            return std::nullopt;
        return TextSelection{start, end - start}; // characters, as the guard counts them
    };
    co_return co_await m_thread.call(read);
}

} // namespace velmora
