#include <gtest/gtest.h>

#include "app/overlays/LookupSpeech.h"
#include "runtime/ManualExecutor.h"
#include "support/FakeSpeechEngine.h"

namespace velmora {
namespace {

using Part = LookupSpeech::Part;
using testing::FakeSpeechEngine;
using Voice = SpeechEngine::Voice;

class Speech : public ::testing::Test {
protected:
    ManualExecutor ui;
    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
    std::shared_ptr<LookupSpeech> speech = LookupSpeech::create(ui, engine);
};

TEST_F(Speech, Toggles)
{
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
        {"other part switches", {{Part::word, "apple", Part::word, 1}, {Part::sentence, "An apple.", Part::sentence, 2}}},
        {"empty text only stops", {{Part::word, "apple", Part::word, 1}, {Part::sentence, "", std::nullopt, 1}}},
        {"empty text from silence", {{Part::word, "", std::nullopt, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_shared<FakeSpeechEngine>();
        auto s = LookupSpeech::create(ui, fresh);
        for (const auto& step : c.steps) {
            const int cancels = fresh->cancels;
            s->toggle(step.part, step.text);
            EXPECT_EQ(fresh->cancels, cancels + 1); // every press first silences at once
            EXPECT_EQ(s->playing(), step.playing);
            EXPECT_EQ(fresh->spoken.size(), step.spoken);
        }
    }
}

TEST_F(Speech, ALateCancelNeverClearsItsSuccessor)
{
    speech->toggle(Part::word, "apple");
    speech->toggle(Part::sentence, "An apple a day.");
    ASSERT_EQ(engine->spoken.size(), 2u);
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
    engine->report(engine->spoken[0].id);
    EXPECT_EQ(speech->playing(), Part::word); // nothing changes on the reporting thread
    ui.runUntilIdle();
    EXPECT_EQ(speech->playing(), std::nullopt);

    speech->toggle(Part::word, "apple");
    engine->report(engine->spoken[1].id);
    speech.reset(); // gone before the report runs
    ui.runUntilIdle();
}

TEST_F(Speech, RefusedMessageLeavesSilence)
{
    engine->refuse = true;
    speech->toggle(Part::word, "apple");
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
    engine->installed = {britishNone, usNone};
    speech->toggle(Part::word, "apple");
    EXPECT_EQ(engine->spoken.back().voice, usNone);
    EXPECT_EQ(engine->spoken.back().rate, -8);
    EXPECT_EQ(LookupSpeech::synthesiserRate(0.5), 0);
    EXPECT_EQ(LookupSpeech::synthesiserRate(1.0), 100);
    EXPECT_EQ(LookupSpeech::synthesiserRate(0.0), -100);
}

TEST_F(Speech, StopIsSilence)
{
    speech->toggle(Part::sentence, "An apple.");
    speech->stop();
    EXPECT_EQ(speech->playing(), std::nullopt);
    engine->report(engine->spoken[0].id, SpeechEngine::End::cancelled);
    ui.runUntilIdle();
    EXPECT_EQ(speech->playing(), std::nullopt);
}

} // namespace
} // namespace velmora
