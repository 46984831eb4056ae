/*
 * Answers questions about focus and fields from maps the test fills: focus by process, fields by
 * bus name and path together. The same path in two applications therefore names two fields.
 * Lookups use find, so asking about something unscripted adds no entry.
 */
#include "support/FakeFieldAccessibility.h"

namespace velmora::testing {

AccessibleElement FakeFieldAccessibility::element(ProcessId pid, std::string path)
{
    // Process 12 gets the bus name ":1.12".
    return AccessibleElement{.busName = ":1." + std::to_string(pid), .path = std::move(path)};
}

void FakeFieldAccessibility::setFocusedWindowOnly(ProcessId pid, AccessibleElement window)
{
    // Clears any scripted focus, because focusedWindow prefers that one's window and would
    // otherwise never reach m_windowOnly.
    m_focus[pid] = std::nullopt;
    m_windowOnly[pid] = std::move(window);
}

Awaitable<std::optional<FocusedField>> FakeFieldAccessibility::focus(ProcessId pid)
{
    const auto found = m_focus.find(pid);
    // A process never scripted and one scripted with nothing focused both answer nullopt.
    co_return found == m_focus.end() ? std::nullopt : found->second;
}

Awaitable<std::optional<AccessibleElement>> FakeFieldAccessibility::focusedWindow(ProcessId pid)
{
    if (const auto found = m_focus.find(pid); found != m_focus.end() && found->second)
        co_return found->second->window;
    if (const auto found = m_windowOnly.find(pid); found != m_windowOnly.end())
        co_return found->second;
    co_return std::nullopt;
}

Awaitable<ElementShape> FakeFieldAccessibility::shape(const AccessibleElement& element)
{
    const auto found = m_fields.find(key(element));
    co_return found == m_fields.end() ? ElementShape{} : found->second.shape;
}

Awaitable<std::optional<std::string>> FakeFieldAccessibility::value(const AccessibleElement& element)
{
    ++m_valueReads;
    // The hook runs before the lookup, so a value it changes is already seen by this read.
    if (m_onValueRead)
        m_onValueRead();
    const auto found = m_fields.find(key(element));
    co_return found == m_fields.end() ? std::nullopt : found->second.value;
}

Awaitable<std::optional<TextSelection>> FakeFieldAccessibility::selection(const AccessibleElement& element)
{
    const auto found = m_fields.find(key(element));
    co_return found == m_fields.end() ? std::nullopt : found->second.selection;
}

} // namespace velmora::testing
