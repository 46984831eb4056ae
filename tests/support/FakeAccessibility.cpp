/*
 * Answers accessibility questions from a test's script. A query at a point records the window
 * asked about and wraps the scripted element; parent() wraps the next script up the chain.
 * Wrappers share the script and one log, so a test can change answers midway and see the reads of
 * a whole walk in one place.
 */
#include "FakeAccessibility.h"

#include "reading/WordMatches.h"
#include "support/Unicode.h"

namespace velmora {

FakeAccessibleElement::FakeAccessibleElement(
    std::shared_ptr<FakeElementScript> script, std::shared_ptr<FakeAccessibilityLog> log)
    : m_script(std::move(script)), m_log(std::move(log))
{
    // Counts wrappers, not distinct elements: one elementAt and two parent() steps make 3, and
    // asking the same parent twice counts twice.
    ++m_log->elementsVisited;
}

std::optional<std::int64_t> FakeAccessibleElement::characterCount()
{
    // The override wins even when there is no text, so a test can make the count disagree with the
    // text.
    if (m_script->characterCountOverride)
        return m_script->characterCountOverride;
    if (!m_script->text)
        return std::nullopt;
    const auto units = toUtf16(*m_script->text);
    // Code points, not UTF-16 units: a lone emoji is two units but counts as 1.
    return static_cast<std::int64_t>(codePointIndex(units, units.size()));
}

std::optional<std::string> FakeAccessibleElement::text(std::int64_t start, std::int64_t end)
{
    // Logged before the range is checked, so refused reads appear too.
    m_log->textReads.emplace_back(start, end);
    if (!m_script->text || start < 0 || end < start)
        return std::nullopt;
    const auto units = toUtf16(*m_script->text);
    const auto from = utf16Position(units, static_cast<std::size_t>(start));
    const auto to = utf16Position(units, static_cast<std::size_t>(end));
    if (!from || !to)
        return std::nullopt;
    return toUtf8(std::u16string_view{units}.substr(*from, *to - *from));
}

std::optional<RectF> FakeAccessibleElement::bounds(std::int64_t location, std::int64_t length)
{
    m_log->boundsReads.emplace_back(location, length);
    // Only an exact {location, length} pair matches: an entry for {0, 5} does not answer {0, 4},
    // which falls back to anyBounds.
    const auto found = m_script->bounds.find({location, length});
    if (found != m_script->bounds.end())
        return found->second;
    return m_script->anyBounds;
}

std::unique_ptr<PointedElement> FakeAccessibleElement::parent()
{
    if (!m_script->parent)
        return nullptr;
    return std::make_unique<FakeAccessibleElement>(m_script->parent, m_log);
}

ElementAtPoint FakePointerAccessibility::elementAt(std::int32_t, PointF, RectF window)
{
    ++elementQueries;
    askedWindow = window;
    if (!pointed)
        return ElementAtPoint{nullptr, errorCode, secureEntry};
    return ElementAtPoint{std::make_unique<FakeAccessibleElement>(pointed, log), 0, secureEntry};
}

} // namespace velmora
