#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "insertion/EditLearning.h"
#include "insertion/FieldAccessibility.h"
#include "insertion/InsertionGuard.h"
#include "insertion/InsertionOutcome.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"

namespace velmora {

struct InsertionDesktop;

// The field captured when a dictation started: the process in front, its focused window
// and the focused field with its text and selection. Never changes after capture.
// `element` and `guardState` are both present or both absent; with them, `window` is too.
//
// Its operations run on the UI executor and never fail. They watch the cancellation of the
// task that runs them at fixed points: a cancelled wait ends at once and the steps go on
// from there, so each operation still ends with its own answer.
class TextInsertionTarget : public std::enable_shared_from_this<TextInsertionTarget> {
public:
    static constexpr auto kConfirmInterval = std::chrono::milliseconds{100};
    static constexpr int kConfirmChecks = 15;
    static constexpr auto kUnreadableRestoreDelay = std::chrono::milliseconds{600};
    static constexpr auto kBackPollInterval = std::chrono::milliseconds{250};
    static constexpr auto kBackSettleDelay = std::chrono::milliseconds{350};
    static constexpr int kSameTolerance = 2; // pixels, on each coordinate and dimension
    static constexpr auto kWatchFirstRead = std::chrono::milliseconds{200};
    static constexpr auto kWatchPollInterval = std::chrono::milliseconds{400};
    static constexpr auto kWatchFirstDeadline = std::chrono::seconds{40};
    static constexpr auto kWatchExtension = std::chrono::seconds{15};
    static constexpr auto kWatchHardLimit = std::chrono::seconds{60};
    static constexpr auto kWatchSettlePause = std::chrono::seconds{2};

    TextInsertionTarget(std::shared_ptr<InsertionDesktop> desktop, ProcessId pid,
        std::optional<AccessibleElement> window, std::optional<AccessibleElement> element,
        std::optional<InsertionGuard> guardState);

    const ProcessId pid;
    const std::optional<AccessibleElement> window;
    const std::optional<AccessibleElement> element;
    const std::optional<InsertionGuard> guardState;

    // Whether the paste can be confirmed by reading the field back.
    [[nodiscard]] bool canVerify() const noexcept { return element.has_value(); }
    // Whether the captured application is the one in front now.
    [[nodiscard]] bool appInFront() const;

    // Pastes `text` into the captured field when it is still focused and unchanged, keeps the
    // user's clipboard, and confirms the result by reading the field.
    [[nodiscard]] Awaitable<InsertionOutcome> insert(std::string text) const;
    // Waits, up to `timeout`, for the captured application to come back to the front, then
    // pastes as `insert` does.
    [[nodiscard]] Awaitable<InsertionOutcome> insertWhenBack(std::string text, Duration timeout) const;
    // After a verified paste: watches the field for the user's correction of the dictated
    // `text` and returns the word they taught, if any. `known` holds the user's own words.
    [[nodiscard]] Awaitable<std::optional<EditLearning::Learned>> watchCorrection(
        std::string text, std::vector<std::string> known) const;

    // The decisions below are shared by the paste and the watch; public for tests.

    // The focused window and field of the captured application, when it is in front.
    [[nodiscard]] Awaitable<std::optional<FocusedField>> focus() const;
    // Whether two elements stand for the same object on screen.
    [[nodiscard]] Awaitable<bool> same(const AccessibleElement& a, const AccessibleElement& b) const;
    // What tells two elements apart (role, extents, DOM id), for the log; empty when they
    // stand for the same object.
    [[nodiscard]] Awaitable<std::optional<std::string>> difference(
        const AccessibleElement& a, const AccessibleElement& b) const;
    // Why the paste may not go ahead now, for the log; empty when it may.
    [[nodiscard]] Awaitable<std::optional<std::string>> blocker() const;
    // One line of the "insertion" log, with the application's name and `canVerify`.
    void log(std::string_view message) const;

private:
    [[nodiscard]] Awaitable<InsertionOutcome> insertSteps(std::string text) const;
    [[nodiscard]] Awaitable<InsertionOutcome> insertWhenBackSteps(std::string text, Duration timeout) const;
    [[nodiscard]] Awaitable<std::optional<EditLearning::Learned>> watchSteps(
        std::string text, std::vector<std::string> known) const;
    // Why `focused` is not the captured window and field; empty when it is.
    [[nodiscard]] Awaitable<std::optional<std::string>> focusDifference(const FocusedField& focused) const;
    // The focused window and element, when they are still the captured ones.
    [[nodiscard]] Awaitable<std::optional<FocusedField>> stillFocused() const;
    [[nodiscard]] Awaitable<std::optional<std::string>> readValue(const AccessibleElement& element) const;
    [[nodiscard]] Awaitable<std::optional<TextSelection>> readSelection(const AccessibleElement& element) const;
    [[nodiscard]] Awaitable<ElementShape> readShape(const AccessibleElement& element) const;
    [[nodiscard]] Awaitable<void> pause(Duration delay) const;

    std::shared_ptr<InsertionDesktop> m_desktop;
};

} // namespace velmora
