/*
 * Tests the read-aloud buttons of the lookup panel against a fake speech engine. A press first
 * cancels what is being spoken and then, unless it stops the same part or has no text, queues a
 * new message; the playing part changes at once and is cleared when that message's end is
 * reported. Reports are matched by message id and go through the executor, so tests drain it
 * between steps to choose which event comes first.
 */
#include <gtest/gtest.h>

#include "app/overlays/LookupSpeech.h"
#include "support/FakeSpeechEngine.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using Part = LookupSpeech::Part;
using testing::FakeSpeechEngine;
using Voice = SpeechEngine::Voice;

class Speech : public ::testing::Test {
protected:
    ManualExecutor ui;
    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
    // One manual executor fills both executor arguments, so a single drain carries a press to the
    // engine and its outcome back.
    std::shared_ptr<LookupSpeech> speech = LookupSpeech::create(ui, ui, engine);
};

TEST_F(Speech, Toggles)
{
    // What must hold after this press; spoken is the running total of messages, so a press that
    // only stops leaves it as it was.
    struct Step {
        Part part;
        const char* text;
        std::optional<Part> playing;
        std::size_t spoken;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"same part twice stops", {{Part::word, "apple", Part::word, 1}, {Part::word, "apple", std::nullopt, 1}}},
        {"other part switches",
            {{Part::word, "apple", Part::word, 1}, {Part::sentence, "An apple.", Part::sentence, 2}}},
        {"empty text only stops", {{Part::word, "apple", Part::word, 1}, {Part::sentence, "", std::nullopt, 1}}},
        {"empty text from silence", {{Part::word, "", std::nullopt, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so the totals start from zero.
        auto fresh = std::make_shared<FakeSpeechEngine>();
        auto s = LookupSpeech::create(ui, ui, fresh);
        for (const auto& step : c.steps) {
            const int cancels = fresh->cancels;
            s->toggle(step.part, step.text);
            ui.runUntilIdle();
            EXPECT_EQ(fresh->cancels, cancels + 1); // every press first silences at once
            EXPECT_EQ(s->playing(), step.playing);
            EXPECT_EQ(fresh->spoken.size(), step.spoken);
        }
    }
}

TEST_F(Speech, ALateCancelNeverClearsItsSuccessor)
{
    speech->toggle(Part::word, "apple");
    ui.runUntilIdle();
    speech->toggle(Part::sentence, "An apple a day.");
    ui.runUntilIdle();
    ASSERT_EQ(engine->spoken.size(), 2u);
    // The report names the first message while the second is playing. Clearing on just any end
    // would show silence while the sentence is still being read.
    engine->report(engine->spoken[0].id, SpeechEngine::End::cancelled);
    ui.runUntilIdle();
    EXPECT_EQ(speech->playing(), Part::sentence);
    engine->report(engine->spoken[1].id);
    ui.runUntilIdle();
    EXPECT_EQ(speech->playing(), std::nullopt);
}

TEST_F(Speech, EndReportsArePostedToTheUIThread)
{
    speech->toggle(Part::word, "apple");
    ui.runUntilIdle();
    engine->report(engine->spoken[0].id);
    EXPECT_EQ(speech->playing(), Part::word); // nothing changes on the reporting thread
    ui.runUntilIdle();
    EXPECT_EQ(speech->playing(), std::nullopt);

    speech->toggle(Part::word, "apple");
    ui.runUntilIdle();
    engine->report(engine->spoken[1].id);
    speech.reset(); // gone before the report runs
    // There is nothing left to check: the queued report only has to run without using the
    // destroyed object.
    ui.runUntilIdle();
}

TEST_F(Speech, RefusedMessageLeavesSilence)
{
    // The part is marked as playing before the engine has answered, so a refusal has to take that
    // mark back.
    engine->refuse = true;
    speech->toggle(Part::word, "apple");
    EXPECT_EQ(speech->playing(), Part::word); // at once, while the synthesiser is asked
    ui.runUntilIdle();
    EXPECT_EQ(speech->playing(), std::nullopt);
}

TEST_F(Speech, VoiceAndRate)
{
    struct Case {
        const char* name;
        std::vector<Voice> voices;
        std::optional<Voice> chosen;
    };
    const Voice britishNone{"en-gb", "en-GB", "none"};
    const Voice usMale{"en-us+m3", "en-US", "male3"};
    const Voice usNone{"en-us", "en-US", "none"};
    const Voice usLower{"en-us-lower", "en-us", "none"};
    // Only voices whose language is exactly en-US count. Among them "none" in the third field wins
    // even when listed last, otherwise the first one is taken; a British voice is never a
    // fallback, so the result can be empty.
    const Case cases[] = {
        {"variant none preferred", {britishNone, usMale, usNone}, usNone},
        {"else the first of the language", {britishNone, usMale}, usMale},
        {"language compared exactly", {usLower, britishNone}, std::nullopt},
        {"no voices", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LookupSpeech::bestVoice(c.voices), c.chosen);
    }
    // The British voice is listed first, so speaking with the other one shows that a press goes
    // through the same choice.
    engine->installed = {britishNone, usNone};
    speech->toggle(Part::word, "apple");
    ui.runUntilIdle();
    EXPECT_EQ(engine->spoken.back().voice, usNone);
    EXPECT_EQ(engine->spoken.back().rate, -8);
    // The three points lie on one line, (r - 0.5) * 200, running from -100 to 100.
    EXPECT_EQ(LookupSpeech::synthesiserRate(0.5), 0);
    EXPECT_EQ(LookupSpeech::synthesiserRate(1.0), 100);
    EXPECT_EQ(LookupSpeech::synthesiserRate(0.0), -100);
}

TEST_F(Speech, StopIsSilence)
{
    speech->toggle(Part::sentence, "An apple.");
    ui.runUntilIdle();
    // Takes effect without a drain, and the engine's cancelled report that arrives later finds
    // nothing to clear.
    speech->stop();
    EXPECT_EQ(speech->playing(), std::nullopt);
    engine->report(engine->spoken[0].id, SpeechEngine::End::cancelled);
    ui.runUntilIdle();
    EXPECT_EQ(speech->playing(), std::nullopt);
}

// The start and the stop go to the synthesiser in the order they were asked for, and a
// message whose start is still on its way is stopped by the stop queued behind it.
TEST_F(Speech, StopQueuedBehindAPendingStart)
{
    speech->toggle(Part::word, "apple");
    // The first press has already marked the word as playing, so this one counts as a stop
    // although nothing has been spoken yet. The queued start is not withdrawn: it still reaches
    // the engine, and the cancel behind it ends it.
    speech->toggle(Part::word, "apple"); // stopped before the synthesiser was even asked
    ui.runUntilIdle();
    ASSERT_EQ(engine->spoken.size(), 1u);
    EXPECT_EQ(engine->cancels, 2);
    EXPECT_EQ(speech->playing(), std::nullopt);
    EXPECT_EQ(engine->order, (std::vector<std::string>{"cancel", "speak", "cancel"}));
}

TEST_F(Speech, AMessageThatEndsBeforeItsIdentifierArrives)
{
    // The end is reported from inside the speak call, before the caller has the id to compare it
    // with. That early end has to be remembered, or the word would be shown as playing with no
    // further report to clear it.
    engine->onSpeak = [this](SpeechEngine::MessageId id) { engine->report(id); };
    speech->toggle(Part::word, "a");
    ui.runUntilIdle();
    EXPECT_EQ(speech->playing(), std::nullopt);
}

} // namespace
} // namespace velmora
