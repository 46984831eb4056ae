// The edit watch: after a confirmed paste, follows the field for up to a minute and hands
// the user's hand correction of the dictated text to the edit-learning rule.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "insertion/InsertionReads.h"
#include "insertion/TextInsertion.h"
#include "insertion/TextInsertionTarget.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

// Where `text` stands in `value`, the occurrence whose start is nearest to `location`
// (UTF-16 units); on equal distance the earlier one. Empty when it does not occur; an
// empty text occurs nowhere.
std::optional<Utf16Range> nearestOccurrence(std::u16string_view value, std::u16string_view text, std::int64_t location)
{
    if (text.empty())
        return std::nullopt;
    std::optional<Utf16Range> best;
    std::int64_t bestDistance = 0;
    // Moves on by one unit, not by the length of the text, so overlapping occurrences count: "aa"
    // stands in "aaa" at 0 and 1. For "is" in "this is it" with location 4, the starts 2 and 5 lie
    // 2 and 1 away, so 5 wins.
    for (auto start = value.find(text); start != std::u16string_view::npos; start = value.find(text, start + 1)) {
        const auto distance = std::abs(static_cast<std::int64_t>(start) - location);
        if (!best || distance < bestDistance) {
            best = Utf16Range{start, text.size()};
            bestDistance = distance;
        }
        if (start + 1 >= value.size())
            break;
    }
    return best;
}

} // namespace

Awaitable<std::optional<EditLearning::Learned>> TextInsertionTarget::watchCorrection(
    std::string text, std::vector<std::string> known) const
{
    const auto self = shared_from_this();
    auto steps = self->watchSteps(std::move(text), std::move(known));
    co_return co_await insertion::withCancellationPoints(std::move(steps));
}

Awaitable<std::optional<EditLearning::Learned>> TextInsertionTarget::watchSteps(
    std::string text, std::vector<std::string> known) const
{
    using insertion::isCancelled;
    if (!element || !window || !guardState)
        co_return std::nullopt;
    auto& clock = m_desktop->clock;

    co_await pause(kWatchFirstRead);
    std::optional<std::string> start;
    if (!co_await isCancelled()) {
        if (const auto focused = co_await stillFocused())
            start = co_await readValue(focused->element);
    }
    std::optional<Utf16Range> inserted;
    if (start && !start->empty()) {
        // Near where the paste went: the captured selection, in the captured text's units.
        const auto near
            = utf16Offset(toUtf16(guardState->original()), static_cast<std::size_t>(guardState->location()));
        inserted = nearestOccurrence(toUtf16(*start), toUtf16(text), static_cast<std::int64_t>(near));
    }
    if (!inserted) {
        log("Watch not started: the written text was not found in the field");
        co_return std::nullopt;
    }

    log("Watch started");
    const auto startedAt = clock.now();
    const auto hardLimit = startedAt + kWatchHardLimit;
    auto deadline = startedAt + kWatchFirstDeadline;
    auto settledSince = startedAt;
    // `inserted` is a range within this text, so every comparison must start from it and not from
    // a later reading.
    const std::string baseline = *start;
    // `previous` is the latest reading, `settled` the latest one that two polls in a row agreed
    // on, and `evaluated` the settled text already judged without finding a word, so that it is
    // not judged again.
    std::string previous = baseline;
    std::string settled = baseline;
    std::string evaluated;

    // Ends the watch with `compared` as the user's text, logged under `prefix`.
    const auto end = [&](const std::string& compared, std::string_view prefix) -> std::optional<EditLearning::Learned> {
        const std::string line{prefix};
        if (compared == baseline) {
            log(line + "the text was not changed");
            return std::nullopt;
        }
        auto learned = EditLearning::learn(baseline, compared, *inserted, known);
        log(line
            + (learned ? std::string{"a corrected word was found"}
                       : EditLearning::reason(baseline, compared, *inserted, known)));
        return learned;
    };

    if (co_await isCancelled())
        co_return std::nullopt;
    for (;;) {
        if (clock.now() >= deadline) {
            if (co_await isCancelled())
                co_return std::nullopt;
            // Judges the settled text, so a word still being typed when time runs out is not taken
            // for a correction.
            co_return end(settled, "Watch ended (time ran out): ");
        }
        co_await pause(kWatchPollInterval);

        std::optional<std::string> value;
        if (const auto focused = co_await stillFocused())
            value = co_await readValue(focused->element);
        if (!value) {
            // A cancelled wait can also end in a missing value, so cancellation is ruled out
            // before this counts as leaving the field.
            if (co_await isCancelled())
                co_return std::nullopt;
            co_return end(settled, "Watch ended (left the field): ");
        }
        // Uses `previous`, settled or not: the field is gone as the user left it, and no later
        // poll could confirm the last reading.
        if (trimWhiteSpace(*value).empty())
            co_return end(previous, "Watch ended (field emptied): ");

        const auto now = clock.now();
        if (*value != previous) {
            // An edit never shortens the watch. Measured from the start, an edit at 10 s leaves
            // the deadline at 40 s, one at 30 s moves it to 45 s, and one at 50 s, if the watch
            // still runs, stops at the limit of 60 s.
            deadline = std::min(std::max(deadline, now + kWatchExtension), hardLimit);
            if (co_await isCancelled())
                co_return std::nullopt;
            previous = *value;
            continue;
        }
        // Reached only when two polls in a row read the same text. The pause counts from this
        // poll, so with polls 400 ms apart a text is judged about 2.4 s after its last change was
        // seen. A text back at the baseline is not judged.
        if (previous != settled) {
            settled = previous;
            settledSince = now;
        } else if (settled != baseline && settled != evaluated && now - settledSince >= kWatchSettlePause) {
            if (auto learned = EditLearning::learn(baseline, settled, *inserted, known)) {
                log("Watch ended (paused): a corrected word was found");
                co_return learned;
            }
            log("Watch ended (paused): " + EditLearning::reason(baseline, settled, *inserted, known));
            // No word was found, but the watch goes on: the user may only have paused halfway
            // through the correction.
            evaluated = settled;
        }
        if (co_await isCancelled())
            co_return std::nullopt;
    }
}

} // namespace velmora
