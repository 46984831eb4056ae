#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reading/PointerAccessibility.h"

namespace velmora {

// One scripted element: its text, which character lies under the pointer and the bounds
// of character ranges. Unscripted answers are nothing, the most common real answer.
struct FakeElementScript {
    std::optional<std::string> role;
    bool secure = false;
    std::optional<std::int64_t> offsetAtPoint;
    std::optional<std::string> text; // the element's whole text; counts are in code points
    std::optional<std::int64_t> characterCountOverride;
    // Bounds by {location, length}; `anyBounds` answers every range not listed.
    std::map<std::pair<std::int64_t, std::int64_t>, RectF> bounds;
    std::optional<RectF> anyBounds;
    std::shared_ptr<FakeElementScript> parent;
};

// Records every text range asked for, across all elements of one fake.
struct FakeAccessibilityLog {
    std::vector<std::pair<std::int64_t, std::int64_t>> textReads;
    std::vector<std::pair<std::int64_t, std::int64_t>> boundsReads;
    int elementsVisited = 0;
};

class FakeAccessibleElement final : public PointedElement {
public:
    FakeAccessibleElement(std::shared_ptr<FakeElementScript> script, std::shared_ptr<FakeAccessibilityLog> log);
    [[nodiscard]] std::optional<std::string> role() override { return m_script->role; }
    [[nodiscard]] bool isSecureText() override { return m_script->secure; }
    [[nodiscard]] std::optional<std::int64_t> offsetAtPoint(PointF) override { return m_script->offsetAtPoint; }
    [[nodiscard]] std::optional<std::int64_t> characterCount() override;
    [[nodiscard]] std::optional<std::string> text(std::int64_t start, std::int64_t end) override;
    [[nodiscard]] std::optional<RectF> bounds(std::int64_t location, std::int64_t length) override;
    [[nodiscard]] std::unique_ptr<PointedElement> parent() override;

private:
    std::shared_ptr<FakeElementScript> m_script;
    std::shared_ptr<FakeAccessibilityLog> m_log;
};

class FakePointerAccessibility final : public PointerAccessibility {
public:
    bool isTrusted = true;
    std::shared_ptr<FakeElementScript> pointed; // nothing: the application answers no element
    int errorCode = 0;
    bool secureEntry = false; // the window holds a focused or pointed password entry
    std::optional<RectF> askedWindow; // the window of the last question
    std::shared_ptr<FakeAccessibilityLog> log = std::make_shared<FakeAccessibilityLog>();
    int elementQueries = 0;

    [[nodiscard]] bool trusted() override { return isTrusted; }
    // Runs the walk at once, on the caller's executor.
    [[nodiscard]] Awaitable<std::optional<PointedReading>> onServiceThread(Walk walk) override { co_return walk(); }
    [[nodiscard]] ElementAtPoint elementAt(std::int32_t pid, PointF point, RectF window) override;
};

} // namespace velmora
