/*
 * Follows a field after dictated text was pasted and checks when the watch stops, what it learns
 * and what it logs. A timeline function says what the field shows at a given moment, and the
 * fixture applies it whenever the watch reads the value. The target must be captured before the
 * timeline takes over, because the caret at capture decides which occurrence of the text is
 * tracked. Results, end times and complete log lists are compared, so an extra read cycle or line
 * is noticed.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "insertion/TextInsertionTarget.h"
#include "support/InsertionFixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Learned = EditLearning::Learned;

// The two texts differ in a single letter, so a learned result can only be the pair London and
// london.
constexpr auto kDictated = "I moved to london last year";
constexpr auto kCorrected = "I moved to London last year";

// The field over time: what it shows (nothing: focus elsewhere) at each moment, in
// milliseconds since the watch was asked for. The watch reads at 200 ms, then every 400 ms.
using Timeline = std::function<std::optional<std::string>(int ms)>;

// `first` until `at`, then `then`.
Timeline change(int at, std::optional<std::string> then, std::optional<std::string> first = kDictated)
{
    // Captured by value because the function is called long after these arguments are gone. At the
    // moment itself the new text already shows, so a change at 0 never shows the first text.
    return [=](int ms) { return ms < at ? first : then; };
}

// Builds a timeline that starts with the dictated text. The last entry whose time has come wins,
// so entries must be listed in rising order of time.
Timeline steps(std::vector<std::pair<int, std::optional<std::string>>> edits)
{
    return [=](int ms) {
        std::optional<std::string> shown = kDictated;
        for (const auto& [at, value] : edits) {
            // With edits at 700 and 1500, a read at 1000 shows the first edit and a read at 1800
            // the second.
            if (ms >= at)
                shown = value;
        }
        return shown;
    };
}

class EditWatchTest : public InsertionFixture {
public:
    // Captures an empty field with the caret at its start, as before the paste, and lets
    // the field follow `timeline` from then on.
    std::shared_ptr<const TextInsertionTarget> pastedInto(const Timeline& timeline)
    {
        // Captured before the handler below is set, so the target sees the field as it was before
        // the paste.
        const auto target = capture();
        // Timeline moments count from here and not from the start of the fixture.
        const auto startedAt = elapsed();
        // The field is brought up to date only when it is read, so edits between two reads stay
        // unseen until the next one.
        accessibility.onValueRead([this, timeline, startedAt] {
            const auto shown = timeline(static_cast<int>((elapsed() - startedAt).count()));
            accessibility.field(field).value = shown;
        });
        return target;
    }

    std::vector<std::string> lines(std::vector<std::string> messages) const
    {
        // The list was passed by value, so the suffix is added to a copy and the tables can hold
        // the bare messages.
        for (auto& message : messages)
            message += " [Mousepad, readable true]";
        return messages;
    }
};

TEST_F(EditWatchTest, FollowsTheFieldUntilACorrectionTeachesAWordOrTheWatchEnds)
{
    // End times follow from the reads at 200, 600, 1000 and so on. An edit at 4900 is seen at
    // 5000, settles at 5400 and is evaluated at 7400. Leaving at 1500 is noticed at 1800. An edit
    // at 1300 is seen only once, at 1400, so it has not settled when the field is left. The time
    // limits of 40 and 60 seconds count from the first read at 200 ms.
    const struct {
        const char* why;
        Timeline field;
        std::optional<Learned> learned;
        std::chrono::milliseconds endsAt;
        std::vector<std::string> log;
    } cases[] = {
        {"no edit at all", change(0, kDictated), std::nullopt, 40'200ms,
            {"Watch started", "Watch ended (time ran out): the text was not changed"}},
        // Seen changed at 1000, unchanged (settled) at 1400, evaluated 2 s later.
        {"a correction, then a pause", change(700, kCorrected), Learned{"London", "london"}, 3'400ms,
            {"Watch started", "Watch ended (paused): a corrected word was found"}},
        {"a correction the rule skips, then one it learns",
            steps({{700, std::string{kDictated} + " ok"}, {4'900, kCorrected}}), Learned{"London", "london"}, 7'400ms,
            {"Watch started", "Watch ended (paused): only an insertion or a deletion",
                "Watch ended (paused): a corrected word was found"}},
        {"left the field with the correction settled", steps({{700, kCorrected}, {1'500, std::nullopt}}),
            Learned{"London", "london"}, 1'800ms,
            {"Watch started", "Watch ended (left the field): a corrected word was found"}},
        {"left the field before the correction settled", steps({{1'300, kCorrected}, {1'500, std::nullopt}}),
            std::nullopt, 1'800ms, {"Watch started", "Watch ended (left the field): the text was not changed"}},
        {"emptied after a correction: the text seen just before counts", steps({{700, kCorrected}, {1'500, " \n "}}),
            Learned{"London", "london"}, 1'800ms,
            {"Watch started", "Watch ended (field emptied): a corrected word was found"}},
        {"typing that never pauses ends at the hard limit",
            [](int ms) {
                // One more x appears every 400 ms, the same pace as the reads, so no two reads in
                // a row see the same text and the edit never settles.
                return std::optional{std::string{kDictated} + std::string(static_cast<std::size_t>(ms / 400), 'x')};
            },
            std::nullopt, 60'200ms, {"Watch started", "Watch ended (time ran out): the text was not changed"}},
        {"the dictation not in the field", change(0, "something else"), std::nullopt, 200ms,
            {"Watch not started: the written text was not found in the field"}},
        {"focus elsewhere at the start", change(0, std::nullopt), std::nullopt, 200ms,
            {"Watch not started: the written text was not found in the field"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new fixture gives each case its own clock and log; otherwise lines and elapsed time
        // would add up across cases.
        Fresh<EditWatchTest> fresh;
        const auto target = fresh.pastedInto(c.field);
        const auto startedAt = fresh.elapsed();
        EXPECT_EQ(fresh.run(target->watchCorrection(kDictated, {})), c.learned);
        EXPECT_EQ(fresh.elapsed() - startedAt, c.endsAt);
        // The full list is compared, so an evaluation that should not have happened fails the case
        // too.
        EXPECT_EQ(fresh.log.sink().messages(), fresh.lines(c.log));
    }
}

TEST_F(EditWatchTest, TracksTheOccurrenceNearestTheCaptureCaret)
{
    // The dictation went in after "london is far. ", where the caret stood; the same text
    // also stands earlier. Only a correction of the pasted occurrence is inside it.
    const std::string before = "london. ";
    // The caret stands at 8 and the text occurs at 0 and 8, so the second occurrence is tracked.
    // Correcting the first lies outside it, which does not end the watch, so the same verdict is
    // logged again when time runs out.
    const struct {
        const char* why;
        std::string corrected;
        std::vector<std::string> log;
    } cases[] = {
        {"the pasted occurrence corrected", before + "London",
            {"Watch started", "Watch ended (paused): a corrected word was found"}},
        {"the earlier occurrence corrected", "London. london",
            {"Watch started", "Watch ended (paused): change outside the written text",
                "Watch ended (time ran out): change outside the written text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fresh<EditWatchTest> fresh;
        // The caret goes to the end of the text already there, with nothing selected, so the
        // pasted word begins exactly at it.
        fresh.showField(before, static_cast<std::int64_t>(before.size()), 0);
        const auto target = fresh.pastedInto(change(700, c.corrected, before + "london"));
        fresh.run(target->watchCorrection("london", {}));
        EXPECT_EQ(fresh.log.sink().messages(), fresh.lines(c.log));
    }
}

TEST_F(EditWatchTest, OnEqualDistanceTheEarlierOccurrenceIsTracked)
{
    // Caret at 3: the occurrences at 0 and at 6 of "abcd  abcd" are both 3 away.
    showField("xxxxxx", 3, 0);
    const auto target = pastedInto(change(700, "Abcd  abcd", "abcd  abcd"));
    // The edit changes the occurrence at 0. Were the one at 6 tracked, the change would lie
    // outside the dictated text and nothing would be learned.
    EXPECT_EQ(run(target->watchCorrection("abcd", {})), (Learned{"Abcd", "abcd"}));
}

TEST_F(EditWatchTest, KnownWordsAreNotLearnedAgain)
{
    const auto target = pastedInto(change(700, kCorrected));
    // The known word matches although its case differs from both the old and the new form.
    EXPECT_EQ(run(target->watchCorrection(kDictated, {"LONDON"})), std::nullopt);
    // A skipped correction does not stop the watch, so the final line comes from the time limit
    // and repeats the verdict.
    EXPECT_EQ(
        log.sink().messages().back(), "Watch ended (time ran out): already a common word [Mousepad, readable true]");
}

TEST_F(EditWatchTest, NothingIsWatchedWithoutAReadableFieldOrText)
{
    // The role is changed before the capture, so the target is made from a field that cannot be
    // read.
    accessibility.field(field).shape.role = FieldRole::terminal;
    const auto unreadable = capture();
    EXPECT_EQ(run(unreadable->watchCorrection(kDictated, {})), std::nullopt);
    // No time passes and nothing is logged, so the watch gives up before its first read at 200 ms.
    EXPECT_EQ(elapsed(), 0ms);
    EXPECT_TRUE(log.sink().messages().empty());

    // The first fixture's field is a terminal by now, so the second half needs a new one.
    Fresh<EditWatchTest> fresh;
    const auto target = fresh.pastedInto(change(0, kDictated));
    // An empty text in a readable field is handled differently from an unreadable field: it also
    // gives no result, but leaves a line in the log.
    EXPECT_EQ(fresh.run(target->watchCorrection("", {})), std::nullopt);
    EXPECT_EQ(
        fresh.log.sink().messages(), fresh.lines({"Watch not started: the written text was not found in the field"}));
}

TEST_F(EditWatchTest, ACancelledWatchEndsWithoutAResultOrALine)
{
    const auto target = pastedInto(change(700, kCorrected));
    // Started without running to the end, because the test has to step in halfway.
    auto task = start(target->watchCorrection(kDictated, {}));
    // The evaluation would be due at 3400 ms, so the cancellation falls between settling and the
    // verdict.
    clock.advance(1'500ms); // the correction has settled
    ui.runUntilIdle();
    task.cancel();
    ui.runUntilIdle();
    // The result is read only once the task is done, so this check has to stop the test if it
    // fails.
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.resultForTesting(), std::nullopt);
    // A word could have been learned from the settled text, but a cancelled watch must neither
    // return it nor log an end.
    EXPECT_EQ(log.sink().messages(), lines({"Watch started"}));
}

TEST_F(EditWatchTest, ACancellationBeforeTheStartStillSaysTheWatchDidNotStart)
{
    const auto target = pastedInto(change(0, kDictated));
    auto task = start(target->watchCorrection(kDictated, {}));
    // The clock has not moved, so the first read at 200 ms has not happened when the cancellation
    // arrives.
    task.cancel();
    ui.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.resultForTesting(), std::nullopt);
    // The line is the same one used when the text is missing from the field, although here it was
    // there from the outset.
    EXPECT_EQ(log.sink().messages(), lines({"Watch not started: the written text was not found in the field"}));
}

} // namespace
} // namespace velmora::testing
