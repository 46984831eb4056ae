/*
 * Pastes text into the place captured earlier and reports how far the result is known. Both public
 * inserts hold the target alive and run private steps under cancellation points; the waiting one
 * polls for the application and then joins the steps of the plain one. Those steps check that
 * nothing has moved, choose a chord, save the selections, check again, write the text, post the
 * keys and read the field back. `changed` and `unavailable` are returned before any selection is
 * written, `attempted` after the keys were posted, and `verified` only once the field has shown
 * the text.
 */
#include "insertion/TextInsertionTarget.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

#include "insertion/InsertionReads.h"
#include "insertion/PasteChord.h"
#include "insertion/TextInsertion.h"
#include "runtime/Cancelled.h"
#include "support/Log.h"
#include "support/Unicode.h"

namespace velmora {

using insertion::isCancelled;

TextInsertionTarget::TextInsertionTarget(std::shared_ptr<InsertionDesktop> desktop, ProcessId pid,
    std::optional<AccessibleElement> window, std::optional<AccessibleElement> element,
    std::optional<InsertionGuard> guardState)
    : pid(pid), window(std::move(window)), element(element), guardState(std::move(guardState)),
      m_desktop(std::move(desktop))
{
}

bool TextInsertionTarget::appInFront() const
{
    return insertion::isInFront(*m_desktop, pid);
}

void TextInsertionTarget::log(std::string_view message) const
{
    const auto name = m_desktop->frontWindow.applicationName(pid);
    std::string line{message};
    line += " [";
    line += name && !name->empty() ? *name : "unknown";
    line += ", readable ";
    line += canVerify() ? "true" : "false";
    line += "]";
    logDefault(LogCategory::insertion, line);
}

Awaitable<void> TextInsertionTarget::pause(Duration delay) const
{
    return insertion::pause(*m_desktop, delay);
}

Awaitable<std::optional<FocusedField>> TextInsertionTarget::focus() const
{
    return insertion::focusOf(*m_desktop, pid);
}

Awaitable<ElementShape> TextInsertionTarget::readShape(const AccessibleElement& element) const
{
    return insertion::shapeOf(*m_desktop, element);
}

Awaitable<std::optional<std::string>> TextInsertionTarget::readValue(const AccessibleElement& element) const
{
    return insertion::valueOf(*m_desktop, element);
}

Awaitable<std::optional<TextSelection>> TextInsertionTarget::readSelection(const AccessibleElement& element) const
{
    return insertion::selectionOf(*m_desktop, element);
}

namespace {

std::string describe(const std::optional<ScreenRect>& frame)
{
    if (!frame)
        return "unreadable";
    return std::to_string(frame->x) + "," + std::to_string(frame->y) + " " + std::to_string(frame->width) + "x"
        + std::to_string(frame->height);
}

std::string describe(const ElementShape& shape)
{
    if (!shape.role)
        return "unreadable";
    if (*shape.role == FieldRole::other && !shape.otherRole.empty())
        return shape.otherRole;
    return std::string{nameOf(*shape.role)};
}

} // namespace

// Tests run from the surest to the loosest: identity, role, DOM id, then position and size. The
// first that separates the elements gives the reason.
Awaitable<std::optional<std::string>> TextInsertionTarget::difference(
    const AccessibleElement& a, const AccessibleElement& b) const
{
    if (a.identical(b))
        co_return std::nullopt;
    const auto first = co_await readShape(a);
    const auto second = co_await readShape(b);
    // An unreadable role counts as a difference, so two elements are not taken for one on missing
    // data. `otherRole` keeps apart two roles that both read as `other`.
    if (!first.role || !second.role || *first.role != *second.role || first.otherRole != second.otherRole)
        co_return "role " + describe(first) + " vs " + describe(second);
    const auto extents = "extents " + describe(first.frame) + " vs " + describe(second.frame);
    if (!first.frame || !second.frame)
        co_return extents;
    // Ids can only separate. Equal ids do not settle it, and the extents below still have to
    // agree; an element without an id is judged by extents alone.
    if (first.domIdentifier && second.domIdentifier && *first.domIdentifier != *second.domIdentifier)
        co_return "DOM id " + *first.domIdentifier + " vs " + *second.domIdentifier;
    // With a tolerance of 2, x values of 100 and 102 match and 100 and 103 do not. All four
    // numbers must pass.
    const auto near = [](int x, int y) { return std::abs(x - y) <= kSameTolerance; };
    if (near(first.frame->x, second.frame->x) && near(first.frame->y, second.frame->y)
        && near(first.frame->width, second.frame->width) && near(first.frame->height, second.frame->height))
        co_return std::nullopt;
    co_return extents;
}

Awaitable<bool> TextInsertionTarget::same(const AccessibleElement& a, const AccessibleElement& b) const
{
    co_return !(co_await difference(a, b));
}

Awaitable<std::optional<std::string>> TextInsertionTarget::focusDifference(const FocusedField& focused) const
{
    // Both optionals are dereferenced unchecked, so callers make sure first that window and
    // element were captured. The window goes first, and `blocker` relies on the opening words
    // "another window" to tell the two cases apart.
    if (const auto why = co_await difference(*window, focused.window))
        co_return "another window (" + *why + ")";
    if (const auto why = co_await difference(*element, focused.element))
        co_return "another field (" + *why + ")";
    co_return std::nullopt;
}

Awaitable<std::optional<FocusedField>> TextInsertionTarget::stillFocused() const
{
    if (!window || !element)
        co_return std::nullopt;
    auto focused = co_await focus();
    if (!focused)
        co_return std::nullopt;
    if (const auto why = co_await focusDifference(*focused)) {
        log("Not the captured field: " + *why);
        co_return std::nullopt;
    }
    co_return focused;
}

Awaitable<std::optional<std::string>> TextInsertionTarget::blocker() const
{
    if (!m_desktop->accessibility.trusted())
        co_return "no accessibility permission";
    if (!appInFront())
        co_return "another app is in front";
    // A target with the process alone has nothing more to compare: permission and the right
    // application in front are enough.
    if (!window)
        co_return std::nullopt;
    // A full target must match in window, field, text and selection. This uses the read that waits
    // for a returning focus, where `stillFocused` asks once.
    if (element && guardState) {
        const auto focused = co_await insertion::focusReturningOf(*m_desktop, pid);
        if (!focused)
            co_return "no focused field (or a dialog is open)";
        if (const auto why = co_await focusDifference(*focused)) {
            // The reason stays as the log has always had it; what differed goes before it.
            log("Not the captured field: " + *why);
            co_return why->starts_with("another window") ? "another window" : "another field";
        }
        const auto value = co_await readValue(focused->element);
        std::optional<TextSelection> selection;
        if (value)
            selection = co_await readSelection(focused->element);
        if (!value || !selection)
            co_return "field no longer readable";
        // The field must hold the captured text with the same selection, because the check after
        // the paste works out the expected text from that state.
        if (guardState->isUnchanged(*value, selection->location, selection->length))
            co_return std::nullopt;
        co_return "field content or cursor changed";
    }
    // From here the target has a window but no guarded field. A window that cannot be read now
    // does not block the paste; only one that reads as different does.
    const auto focusedWindow = co_await insertion::focusedWindowOf(*m_desktop, pid);
    if (!focusedWindow)
        co_return std::nullopt;
    const auto why = co_await difference(*window, *focusedWindow);
    if (!why)
        co_return std::nullopt;
    log("Not the captured window: " + *why);
    co_return "another window";
}

Awaitable<InsertionOutcome> TextInsertionTarget::insert(std::string text) const
{
    // The target holds itself for the run: the caller may drop it meanwhile.
    const auto self = shared_from_this();
    auto steps = self->insertSteps(std::move(text));
    co_return co_await insertion::withCancellationPoints(std::move(steps));
}

Awaitable<InsertionOutcome> TextInsertionTarget::insertSteps(std::string text) const
{
    // Keys sent while the user still holds the shortcut's key would reach its grab.
    if (co_await insertion::untilKeysReleased(*m_desktop))
        log(m_desktop->keys.keysHeld() ? "Keys still held after 1.5 s" : "Waited for held keys to be released");
    // Checked after the wait for keys, since the user may have moved on during it.
    if (const auto reason = co_await blocker()) {
        log("Insert skipped: " + *reason);
        co_return InsertionOutcome::changed;
    }
    if (text.empty() || co_await isCancelled())
        co_return InsertionOutcome::changed;

    auto& desktop = *m_desktop;
    const auto front = desktop.frontWindow.front();
    const auto windowClass = front ? front->windowClass : std::string{};
    bool terminal = false;
    if (!isKnownTerminal(windowClass)) {
        // A terminal the list does not know: its process runs a shell on a pseudo-terminal,
        // or its focused element says it is one.
        terminal = desktop.frontWindow.runsTerminal(pid);
        // The focused element is read only when the process check finds nothing, which spares the
        // extra reads.
        if (!terminal) {
            if (const auto focused = co_await focus()) {
                const auto shape = co_await readShape(focused->element);
                terminal = shape.role == FieldRole::terminal;
            }
        }
        if (terminal)
            log("Pasting into a terminal of class " + (windowClass.empty() ? std::string{"unknown"} : windowClass));
    }
    const auto chord = pasteChordFor(windowClass, terminal);
    // Built before the selections are touched, so a chord that cannot be sent leaves them as they
    // were.
    const auto events = pasteEvents(desktop.keys, chord);
    if (!events)
        co_return InsertionOutcome::unavailable;

    const auto selections = selectionsFor(chord);
    // Shift+Insert needs two entries here, the clipboard and the primary selection; the other
    // chords need only the clipboard.
    std::map<Selection, SavedClipboard> saved;
    for (const auto selection : selections)
        saved[selection] = co_await desktop.clipboard.save(selection);

    // Saving suspends, and the focus or the field may have changed meanwhile. This is the last
    // full check before the user's selections are overwritten.
    if (const auto reason = co_await blocker()) {
        log("Insert skipped after reading the clipboard: " + *reason);
        co_return InsertionOutcome::changed;
    }
    if (co_await isCancelled())
        co_return InsertionOutcome::changed;

    // The change count that belongs to our own write, kept for each selection so that `restore`
    // can tell it from a later copy.
    std::map<Selection, std::uint64_t> ours;
    for (const auto selection : selections)
        ours[selection] = co_await desktop.clipboard.setText(selection, text);
    // Posted only after every selection holds the text, since the window may read either one when
    // the keys arrive.
    desktop.keys.post(*events);

    // Only while nobody has copied anything since the paste: a newer copy is the user's.
    const auto restore = [&] {
        // Each selection is judged by itself: if the user has copied to the clipboard since, only
        // a primary selection that is still ours is put back.
        for (const auto selection : selections) {
            if (desktop.clipboard.changeCount(selection) == ours[selection])
                desktop.clipboard.restore(selection, saved[selection]);
        }
    };

    if (element && guardState && window) {
        const auto expected = guardState->inserting(text);
        // 15 checks, each after a 100 ms pause, give the 1.5 s named in the log, plus the time the
        // reads take.
        for (int check = 0; check < kConfirmChecks; ++check) {
            co_await pause(kConfirmInterval);
            if (co_await isCancelled())
                co_return InsertionOutcome::attempted; // the text stays on the clipboard
            const auto focused = co_await stillFocused();
            if (!focused) {
                log("Pasted, focus moved before it could be confirmed");
                co_return InsertionOutcome::attempted;
            }
            const auto value = co_await readValue(focused->element);
            // A failed read costs one check and does not end the confirmation.
            if (!value)
                continue;
            // The expected text first: dictating exactly the selected text leaves the
            // field as captured, and that is a paste that landed.
            const bool confirmed
                = *value == expected || (*value != guardState->original() && value->find(text) != std::string::npos);
            if (confirmed) {
                restore();
                log("Inserted and confirmed");
                co_return InsertionOutcome::verified;
            }
        }
        log("Pasted, the field did not show the text within 1.5 s");
        co_return InsertionOutcome::attempted;
    }

    // With no field to read, a fixed delay stands in for confirmation: the application fetches the
    // selection some time after the keys, and restoring too early would paste the old content.
    co_await pause(kUnreadableRestoreDelay);
    restore();
    log("Pasted, field not readable to confirm");
    co_return InsertionOutcome::attempted;
}

Awaitable<InsertionOutcome> TextInsertionTarget::insertWhenBack(std::string text, Duration timeout) const
{
    const auto self = shared_from_this();
    auto steps = self->insertWhenBackSteps(std::move(text), timeout);
    co_return co_await insertion::withCancellationPoints(std::move(steps));
}

Awaitable<InsertionOutcome> TextInsertionTarget::insertWhenBackSteps(std::string text, Duration timeout) const
{
    auto& clock = m_desktop->clock;
    const auto deadline = clock.now() + timeout;
    for (;;) {
        // Looked at before the deadline, so a zero timeout still pastes when the application is
        // already in front, and the last poll gets its look too.
        if (appInFront()) {
            co_await pause(kBackSettleDelay);
            if (co_await isCancelled())
                co_return InsertionOutcome::changed;
            // Calls the steps and not `insert`, as the caller already holds the target and
            // supplies the cancellation points. If the application leaves again during the
            // settling delay, `blocker` ends the insert as `changed`; the wait does not resume.
            co_return co_await insertSteps(std::move(text));
        }
        if (clock.now() >= deadline || co_await isCancelled())
            co_return InsertionOutcome::changed;
        co_await pause(kBackPollInterval);
    }
}

} // namespace velmora
