/*
 * Records where the user is typing so that a later paste can find the same place. The capture
 * narrows in steps. It gives no target when one is ruled out, the process alone when no focus is
 * reported, and the process with its window when the field cannot be guarded. Only a field whose
 * role, text and selection all pass gives a full target.
 */
#include "insertion/TextInsertion.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "insertion/InsertionReads.h"
#include "insertion/TextInsertionTarget.h"

namespace velmora {

namespace {

constexpr std::array kGuardedRoles = {FieldRole::singleLine, FieldRole::multiLine, FieldRole::comboBox};

} // namespace

Awaitable<std::shared_ptr<const TextInsertionTarget>> TextInsertion::capture() const
{
    // This copy keeps the services struct alive across the waits; nothing after it touches `this`.
    const auto desktop = m_desktop;
    if (!desktop->accessibility.trusted())
        co_return nullptr;
    const auto front = desktop->frontWindow.front();
    if (!front || front->pid == desktop->frontWindow.ownProcess())
        co_return nullptr;
    // Fixed before the first wait: the focus is asked of this process even if another comes to the
    // front meanwhile.
    const ProcessId pid = front->pid;

    // Captured while the shortcut's keys may still be held: their grab takes the focus from
    // the field until they are released.
    co_await insertion::untilKeysReleased(*desktop);
    const auto focused = co_await insertion::focusReturningOf(*desktop, pid);
    if (!focused)
        co_return std::make_shared<const TextInsertionTarget>(desktop, pid, std::nullopt, std::nullopt, std::nullopt);

    const auto windowOnly = [&] {
        return std::make_shared<const TextInsertionTarget>(desktop, pid, focused->window, std::nullopt, std::nullopt);
    };
    const auto shape = co_await insertion::shapeOf(*desktop, focused->element);
    if (shape.role == FieldRole::password)
        co_return nullptr; // a password is never a target
    if (!shape.role || std::ranges::find(kGuardedRoles, *shape.role) == kGuardedRoles.end())
        co_return windowOnly();

    const auto value = co_await insertion::valueOf(*desktop, focused->element);
    const auto selection = co_await insertion::selectionOf(*desktop, focused->element);
    if (!value || !selection)
        co_return windowOnly();
    // A refused guard drops the element too, so a target has both or neither.
    auto guard = InsertionGuard::make(*value, selection->location, selection->length);
    if (!guard)
        co_return windowOnly();
    co_return std::make_shared<const TextInsertionTarget>(
        desktop, pid, focused->window, focused->element, std::move(guard));
}

} // namespace velmora
