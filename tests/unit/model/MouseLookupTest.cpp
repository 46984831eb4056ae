/*
 * Drives the lookup of an English word under the mouse from the shortcut press to the panel, the
 * notice, the diagnostic report and the service query. lookupAtMouse() closes what was shown, then
 * either refuses with a notice, starts a read through h.mouseWords, or, over the app's own window,
 * opens a timed practice pick that the page may answer. A test settles a waiting read with
 * answer() or fail(), and runUntilIdle() carries the outcome on. The state that ties these steps
 * together is pick(): its reading flag and its identifiers tell a current answer from a late one.
 * Timers move only when the test advances h.clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/model/AppModel.h"
#include "reading/LookupPanelPlacement.h"
#include "reading/TextRecognizer.h"
#include "support/FakeLookupService.h"
#include "support/FakeVoiceService.h"
#include "support/Log.h"
#include "support/LoginTesting.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::FakeLookupService;
using testing::FakeMouseWordReading;
using testing::ModelHarness;

// These are the notices that more than one test expects; the others stand in the case tables. The
// comparison is on the full text, so a change of wording has to be made here too.
constexpr const char* kClosedNotice = "指着英文单词按查词快捷键，或在主窗口手动输入。";
constexpr const char* kNoWindowNotice
    = "鼠标下面没有可读取的窗口。请指着英文内容再按一次，或在主窗口“单词随手记”手动输入。";
constexpr const char* kNothingReadNotice
    = "没读到鼠标下的英文单词，这次没有查词，也不占用次数。请把鼠标放在单词的字母上再按一次。";
constexpr const char* kPracticeMissNotice
    = "在墨川窗口里，只能查“单词随手记 › 试一试”里的英文。请指着那段英文里的单词再按一次。";

// MouseWord takes the source before the index, unlike the parameters here. The source ends up as
// the panel's notice, and a missing index ends up as -1 in the pick.
PointedReading wordReading(
    std::string word, std::string context, std::optional<std::int64_t> index, std::string source = "辅助功能取词")
{
    return PointedReading{MouseWord{std::move(word), std::move(context), std::move(source), index}};
}

// Within this unnamed namespace the fixture hides the class under test, which has the same name.
// The tests therefore write velmora::MouseLookup when they need its constants, while a plain
// MouseLookup& in a case table means this fixture.
class MouseLookup : public ::testing::Test {
public: // the case tables reach the fixture
    void SetUp() override
    {
        h.permissions = testing::noPermissions();
        model = h.make();
        overlay = h.lookupOverlay;
        overlay->pointer = Point{300, 299};
    }
    // Everything that may still be running is cancelled first, and the queue is run last, so that
    // cancelled coroutines unwind while the model and the fakes they use still exist.
    void TearDown() override
    {
        model->mouseLookup().close(); // ends a read still held by the fake reader
        model->voice()->cancel(VoiceCoordinator::Force::yes);
        model->lookup().cancel(LookupCoordinator::Force::yes);
        h.runUntilIdle();
    }

    // The fake service is attached after the sign-in, so the queries made from then on are
    // recorded in lookupService->creations().
    void signIn()
    {
        h.signIn(*model);
        model->lookup().attach(lookupService);
        h.runUntilIdle();
    }

    // What the diagnostic reports of one kind sent so far name ("lookup-read-issues" with
    // their "reason", "permission-blocks" with their "permission").
    std::vector<std::string> reports(std::string_view kind) const
    {
        const auto field = kind == "permission-blocks" ? "permission" : "reason";
        std::vector<std::string> found;
        for (const auto& request : h.transport->requests()) {
            if (request.url.path() == "/v1/diagnostics/" + std::string{kind} && request.body) {
                // A report without the expected field makes at() throw and so fails the test
                // instead of being passed over.
                const auto body = nlohmann::json::parse(*request.body);
                found.push_back(body.at(field).get<std::string>());
            }
        }
        return found;
    }

    // The words come in the order in which lookups were created, so a duplicate or unexpected
    // query changes the list.
    std::vector<std::string> queriedWords() const
    {
        std::vector<std::string> words;
        for (const auto& creation : lookupService->creations())
            words.push_back(creation.word);
        return words;
    }

    // Declared first and therefore destroyed last: the model and the fakes it handed out are
    // released before the harness.
    ModelHarness h;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<testing::FakeLookupOverlay> overlay;
    std::shared_ptr<FakeLookupService> lookupService = std::make_shared<FakeLookupService>();
};

// MARK: refusals

struct RefusalCase {
    const char* name;
    // Runs after SetUp(), so it starts from a model that is built but signed out.
    std::function<void(MouseLookup&)> arrange;
    const char* notice;
    // Just the missing window counts as a read issue; being signed out, in demo mode or busy
    // recording sends no report.
    bool reportsNoTarget;
};

class Refusals : public MouseLookup, public ::testing::WithParamInterface<RefusalCase> { };

// A refusal looks like a finished lookup: the pick has an id and is not reading, and the panel is
// up and watched, although the reader was never called.
TEST_P(Refusals, ShowThePanelWithTheirNoticeAndReadNothing)
{
    const auto& c = GetParam();
    c.arrange(*this);
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();

    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), c.notice);
    EXPECT_FALSE(model->mouseLookup().pick()->id.empty());
    EXPECT_FALSE(model->mouseLookup().pick()->reading);
    EXPECT_TRUE(overlay->visible);
    EXPECT_TRUE(overlay->watching);
    EXPECT_TRUE(h.mouseWords->reads.empty());
    EXPECT_TRUE(model->mouseLookup().pick()->practiceID.empty());
    EXPECT_EQ(reports("lookup-read-issues"),
        c.reportsNoTarget ? std::vector<std::string>{"noTarget"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(MouseLookup, Refusals,
    ::testing::Values(RefusalCase{"SignedOut", [](MouseLookup&) {}, "请先登录。开发模拟环境不读取屏幕。", false},
        RefusalCase{"Demo",
            [](MouseLookup& t) {
                t.signIn();
                // The sign-in comes first, so the refusal can only be due to demo mode, which
                // shares its notice with the signed-out case.
                LoginTesting{t.model->login()}.demoMode() = true;
            },
            "请先登录。开发模拟环境不读取屏幕。", false},
        RefusalCase{"VoiceBusy",
            [](MouseLookup& t) {
                t.signIn();
                t.model->voice()->attach(std::make_shared<testing::FakeVoiceService>());
                t.model->voice()->start(VoiceMode::smart, {}, "zh");
                // A failed ASSERT returns from this lambda only, not from the test body, which
                // would go on and report a wrong notice as well.
                ASSERT_TRUE(t.model->voice()->busy());
            },
            "录音还没结束，请先结束这一段再查词。", false},
        RefusalCase{"NoWindow",
            [](MouseLookup& t) {
                t.signIn();
                // Signed in and not recording, the press gets past the other refusals, and the
                // missing window alone decides.
                t.h.mouseWords->target = std::nullopt;
            },
            kNoWindowNotice, true}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(MouseLookup, TheLookupShortcutLooksUnderThePointer)
{
    // The current shortcut decides how the press arrives: a lone modifier is seen by the input
    // monitors, any other combination by the registered hot keys. Handling both keeps the test
    // valid when the default shortcut changes.
    const auto combo = model->shortcuts().lookupCombo().get();
    if (combo.isModifierOnly()) {
        const auto bit = ShortcutCombo::modifierBit(combo.keyCode);
        ASSERT_TRUE(bit);
        // A lone modifier counts as pressed and let go: the first change carries its bit, the
        // second carries no modifiers at all.
        h.inputMonitors->modifierChange(combo.keyCode, *bit);
        h.inputMonitors->modifierChange(combo.keyCode, 0);
    } else {
        ASSERT_TRUE(h.hotKeys->press(combo));
    }
    h.runUntilIdle();
    // No sign-in is needed here, because the signed-out notice already proves that the shortcut
    // reached lookupAtMouse().
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), "请先登录。开发模拟环境不读取屏幕。");
    EXPECT_TRUE(overlay->visible);
}

TEST_F(MouseLookup, APressStartsWhatTheReadingAndThePanelMakeLazilyWhileTheWordIsRead)
{
    signIn();
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    // The read is left unanswered, so the checks below describe the time while the word is still
    // being read.
    ASSERT_EQ(h.mouseWords->waitingReads(), 1u);
    EXPECT_EQ(h.mouseWords->prewarms, 1);
    EXPECT_EQ(overlay->prewarms, 1);
    EXPECT_FALSE(overlay->visible) << "the panel still shows only once the word is read";
    // What only some readings need waits for the lookup to end, not to slow its panel.
    EXPECT_EQ(h.mouseWords->prewarmed.back(), "reading");
    model->mouseLookup().close();
    EXPECT_EQ(h.mouseWords->prewarmed.back(), "rereading");
}

TEST_F(MouseLookup, WithoutAReaderNoWindowIsFound)
{
    // A harness of its own is needed: the reader has to be gone before make(), and SetUp() has
    // already built the fixture's model.
    ModelHarness bare;
    bare.mouseWords = nullptr;
    bare.permissions = testing::noPermissions();
    const auto m = bare.make();
    bare.signIn(*m);
    // The notice and the panel are checked before the queue runs, since this refusal is complete
    // when the call returns. The run at the end only drains what is left.
    m->mouseLookup().lookupAtMouse();
    EXPECT_EQ(pickNoticeText(m->mouseLookup().pick()), kNoWindowNotice);
    EXPECT_TRUE(bare.lookupOverlay->visible);
    bare.runUntilIdle();
}

// MARK: the panel

TEST_F(MouseLookup, APanelIsPlacedBesideThePointerOnlyWhenItWasHidden)
{
    signIn();
    // The work area ends at x 1280 and y 24 + 736 = 760. The expected frame starts at 300 + 18 =
    // 318 and 299 + 1 + 20 = 320 and ends at 758 and 620, so it fits and nothing is pushed back.
    overlay->workArea = Rect{0, 24, 1280, 736};
    overlay->pageHeight = 300;
    // Set beforehand to show that placing the panel resets it; a stale true would say that the
    // pointer had already been inside the new panel.
    overlay->pointerEntered = true;
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    h.mouseWords->answer(wordReading("bank", "The river bank.", 10));
    h.runUntilIdle();

    ASSERT_EQ(overlay->frames.size(), 1u);
    // 18 right of the pointer, the top 20 clear below its pixel, placed without redisplay.
    EXPECT_EQ(overlay->frames[0], (testing::FakeLookupOverlay::FrameSet{Rect{318, 320, 440, 300}, false}));
    EXPECT_FALSE(overlay->pointerEntered);
    EXPECT_TRUE(overlay->visible);
    EXPECT_TRUE(overlay->watching);

    // A visible panel keeps its frame: a practice miss shows it again without moving it.
    overlay->pointer = Point{900, 99};
    overlay->pointerEntered = true;
    // With the app's own window under the pointer, no read starts; the press waits for a practice
    // answer that never comes in this test.
    h.mouseWords->target = FakeMouseWordReading::ownWindow();
    const auto fronted = overlay->timesShown;
    model->mouseLookup().lookupAtMouse(); // closes the panel first, so this one is placed anew …
    EXPECT_FALSE(overlay->visible);
    h.runUntilIdle();
    h.clock.advance(velmora::MouseLookup::kPracticePickWindow);
    h.runUntilIdle();
    ASSERT_EQ(overlay->frames.size(), 2u); // … when the practice miss shows it
    EXPECT_EQ(overlay->timesShown, fronted + 1);
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), kPracticeMissNotice);

    // The panel is visible at this point, so a pointer in a new place must not give it a third
    // frame.
    overlay->pointer = Point{10, 789};
    model->mouseLookup().requestScreenPermission(); // needs no permission: only the notice changes
    EXPECT_EQ(overlay->frames.size(), 2u);
}

TEST_F(MouseLookup, APanelWithNoMonitorIsPlacedInItsOwnFrame)
{
    signIn();
    overlay->workArea = std::nullopt;
    // Without a work area this frame is the limit: x 0 to 440 and y 300 to 800. Starting at 318
    // the panel would end at 758, and being as wide as the frame it fits only at x 0. Vertically
    // 320 to 620 fits as it is.
    overlay->currentFrame = Rect{0, 300, 440, 500};
    overlay->pageHeight = 300;
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    // A failed read shows the panel too, so it goes through the same placement as a word does.
    h.mouseWords->fail(MouseWordError{MouseWordError::Kind::unavailable});
    h.runUntilIdle();
    ASSERT_EQ(overlay->frames.size(), 1u);
    // The pointer lies beyond that frame: the panel is pushed inside it.
    EXPECT_EQ(overlay->frames[0].frame, (Rect{0, 320, 440, 300}));
}

TEST_F(MouseLookup, CloseHidesThePanelAndResetsThePick)
{
    signIn();
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    // The answer also starts a service lookup, which the fake leaves unanswered, so close() below
    // has a running lookup to cancel.
    h.mouseWords->answer(wordReading("bank", "The river bank.", 10));
    h.runUntilIdle();
    // The pick is copied, given a practice identifier and put back, so that one close() can show
    // which field survives while the others are reset.
    auto pending = model->mouseLookup().pick().get();
    pending.practiceID = "pending";
    model->mouseLookup().setPickForTesting(pending);
    overlay->pointerEntered = true;
    model->mouseLookup().close();

    EXPECT_FALSE(overlay->visible);
    EXPECT_FALSE(overlay->watching);
    EXPECT_FALSE(overlay->pointerEntered);
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), kClosedNotice);
    EXPECT_TRUE(model->mouseLookup().pick()->word.empty());
    EXPECT_TRUE(model->mouseLookup().pick()->context.empty());
    EXPECT_TRUE(model->mouseLookup().pick()->id.empty());
    EXPECT_EQ(model->mouseLookup().pick()->index, -1);
    EXPECT_FALSE(model->mouseLookup().pick()->reading);
    EXPECT_EQ(model->mouseLookup().pick()->practiceID, "pending"); // a practice pick outlives a close
    // The running service lookup was cancelled and its presentation cleared.
    EXPECT_FALSE(model->lookup().busy());
    EXPECT_FALSE(model->lookup().result());
}

struct HeightCase {
    const char* name;
    double height;
    bool visible;
    // When false, the report must be refused and the page height must still be the 483 it had
    // before.
    bool stored;
    // Without a value, no frame may be set at all, not even an unchanged one.
    std::optional<Rect> frameSet; // with redisplay
};

class HeightReports : public MouseLookup, public ::testing::WithParamInterface<HeightCase> { };

TEST_P(HeightReports, AreKeptAndResizeAVisiblePanelWhenItsFrameChanges)
{
    const auto& c = GetParam();
    overlay->visible = c.visible;
    overlay->workArea = Rect{0, 24, 1280, 736};
    overlay->currentFrame = Rect{100, 300, 440, 300}; // top edge at 300
    model->mouseLookup().panelReport(c.height);
    // The height is kept as reported, not as used: 700 stays 700 although the panel's frame stops
    // at 640.
    EXPECT_EQ(overlay->pageHeight, c.stored ? c.height : 483);
    if (c.frameSet) {
        ASSERT_EQ(overlay->frames.size(), 1u);
        EXPECT_EQ(overlay->frames[0], (testing::FakeLookupOverlay::FrameSet{*c.frameSet, true}));
    } else {
        EXPECT_TRUE(overlay->frames.empty());
    }
}

// The work area ends at 24 + 736 = 760. A height of 400 from the top edge 300 ends at 700, so the
// top stays. A height of 700 is cut to 640, and 300 + 640 would pass the bottom, so the top moves
// up to 760 - 640 = 120. Zero, negative, infinite and NaN heights are refused even while the panel
// is visible.
INSTANTIATE_TEST_SUITE_P(MouseLookup, HeightReports,
    ::testing::Values(HeightCase{"Zero", 0, true, false, std::nullopt},
        HeightCase{"Negative", -1, true, false, std::nullopt},
        HeightCase{"Infinite", std::numeric_limits<double>::infinity(), true, false, std::nullopt},
        HeightCase{"NaN", std::nan(""), true, false, std::nullopt},
        HeightCase{"WhileHidden", 250, false, true, std::nullopt},
        HeightCase{"SameFrame", 300, true, true, std::nullopt},
        HeightCase{"Taller", 400, true, true, Rect{100, 300, 440, 400}},
        // At most 640, and moved up into the work area rather than hanging below it.
        HeightCase{"BeyondTheBottom", 700, true, true, Rect{100, 120, 440, 640}}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(MouseLookup, AHeightReportedWhileHiddenIsUsedAtTheNextShowing)
{
    signIn();
    overlay->workArea = Rect{0, 24, 1280, 736};
    // The panel is hidden, so this report sets no frame; the single frame counted below comes from
    // the showing.
    model->mouseLookup().panelReport(260);
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    h.mouseWords->answer(wordReading("bank", "The river bank.", 10));
    h.runUntilIdle();
    ASSERT_EQ(overlay->frames.size(), 1u);
    EXPECT_EQ(overlay->frames[0].frame.height, 260);
}

// MARK: reading outcomes

struct OutcomeCase {
    const char* name;
    // Ends the one waiting read, either with a reading or with an error.
    std::function<void(FakeMouseWordReading&)> settle;
    // Null means that the row does not check the word, context, index and choose fields; an empty
    // string expects an empty word.
    const char* word;
    const char* context;
    int index;
    bool choose;
    bool needsPermission;
    const char* notice;
    // Read issues and permission blocks are separate kinds of report, and no row expects both. A
    // word that was read expects neither.
    std::vector<std::string> readIssues;
    std::vector<std::string> permissionBlocks;
    std::vector<std::string> queries;
    const char* logLine; // a part of it; empty: no "Nothing read" line
};

class Outcomes : public MouseLookup, public ::testing::WithParamInterface<OutcomeCase> { };

TEST_P(Outcomes, SetTheirFieldsNoticeReportAndQuery)
{
    const auto& c = GetParam();
    ScopedLogCapture log;
    signIn();
    model->mouseLookup().lookupAtMouse();
    // The reading state is set within the call, before any queued work has run, so a press has an
    // effect at once.
    EXPECT_TRUE(model->mouseLookup().pick()->reading);
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), "正在读取鼠标指着的词…");
    h.runUntilIdle();
    ASSERT_EQ(h.mouseWords->reads.size(), 1u);
    EXPECT_EQ(h.mouseWords->reads[0], FakeMouseWordReading::otherWindow());
    // Kept for comparison: the outcome has to arrive under a new id, so that it can be told from
    // the reading state before it.
    const auto readingPick = model->mouseLookup().pick()->id;
    // Shown over the window being read, the panel would be read in its place.
    EXPECT_FALSE(overlay->visible);
    EXPECT_EQ(overlay->timesShown, 0);

    c.settle(*h.mouseWords);
    h.runUntilIdle();

    EXPECT_TRUE(overlay->visible);
    EXPECT_TRUE(overlay->watching);
    EXPECT_FALSE(model->mouseLookup().pick()->reading);
    EXPECT_NE(model->mouseLookup().pick()->id, readingPick);
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), c.notice);
    EXPECT_EQ(model->mouseLookup().pick()->needsScreenPermission, c.needsPermission);
    EXPECT_EQ(reports("lookup-read-issues"), c.readIssues);
    EXPECT_EQ(reports("permission-blocks"), c.permissionBlocks);
    EXPECT_EQ(queriedWords(), c.queries);
    // Comparing a std::string with a null pointer is undefined, so the rows without a word must
    // skip this block.
    if (c.word) {
        EXPECT_EQ(model->mouseLookup().pick()->word, c.word);
        EXPECT_EQ(model->mouseLookup().pick()->context, c.context);
        EXPECT_EQ(model->mouseLookup().pick()->index, c.index);
        EXPECT_EQ(model->mouseLookup().pick()->choose, c.choose);
    }
    bool logged = false;
    for (const auto& record : log.sink().records()) {
        if (record.message.starts_with("Nothing read:")) {
            logged = true;
            EXPECT_EQ(record.category, LogCategory::lookup);
            // An empty logLine is found in every message, so this check alone would let an
            // unexpected line through; the comparison after the loop catches it.
            EXPECT_NE(record.message.find(c.logLine), std::string::npos) << record.message;
        }
    }
    // Wrapping the literal in a string_view compares the text; two bare pointers would compare
    // addresses.
    EXPECT_EQ(logged, std::string_view{c.logLine} != "");
}

// A word is queried at once and shows its source as the notice. The rows that end without a word
// query nothing. The two MouseWordError kinds with a clear cause, permission and unsafeTarget, log
// no line, while the unexpected failures are logged with their type, category and code;
// std::errc::io_error, for example, is 5 on Linux.
INSTANTIATE_TEST_SUITE_P(MouseLookup, Outcomes,
    ::testing::Values(
        OutcomeCase{"WordWithIndex",
            [](FakeMouseWordReading& r) { r.answer(wordReading("bank", "We sat on the river bank.", 20)); }, "bank",
            "We sat on the river bank.", 20, false, false, "辅助功能取词", {}, {}, {"bank"}, ""},
        OutcomeCase{"WordWithoutIndex",
            [](FakeMouseWordReading& r) {
                // No index here, so the pick gets -1, yet the word is still queried.
                r.answer(wordReading("bank", "the bank", std::nullopt, "本机局部图片取词"));
            },
            "bank", "the bank", -1, false, false, "本机局部图片取词", {}, {}, {"bank"}, ""},
        OutcomeCase{"Choice",
            [](FakeMouseWordReading& r) {
                // Between two words nothing is queried: the word stays empty, the context holds
                // the text to choose from, and the choice is reported as "choiceShown".
                r.answer(PointedReading{MouseChoice{"river bank today", "鼠标在两个词之间，点一下想查的词"}});
            },
            "", "river bank today", -1, true, false, "鼠标在两个词之间，点一下想查的词", {"choiceShown"}, {}, {}, ""},
        OutcomeCase{"Permission",
            [](FakeMouseWordReading& r) { r.fail(MouseWordError{MouseWordError::Kind::permission}); }, nullptr, nullptr,
            0, false, true,
            "这个软件没有把文字开放给墨川读取。可以开启“屏幕录制”，让墨川在本机识别鼠标附近的文字（不上传）；也可以在主"
            "窗口“单词随手记”手动输入。",
            {}, {"screenCapture"}, {}, ""},
        OutcomeCase{"UnsafeTarget",
            [](FakeMouseWordReading& r) { r.fail(MouseWordError{MouseWordError::Kind::unsafeTarget}); }, nullptr,
            nullptr, 0, false, false, "这是密码之类的受保护输入框，墨川不会读取。需要查词请在主窗口手动输入。",
            {"unsafeTarget"}, {}, {}, ""},
        OutcomeCase{"Unavailable",
            [](FakeMouseWordReading& r) { r.fail(MouseWordError{MouseWordError::Kind::unavailable}); }, nullptr,
            nullptr, 0, false, false, kNothingReadNotice, {"noText"}, {}, {}, "velmora::MouseWordError velmora 1"},
        OutcomeCase{"SystemError",
            [](FakeMouseWordReading& r) { r.fail(std::system_error{std::make_error_code(std::errc::io_error)}); },
            nullptr, nullptr, 0, false, false, kNothingReadNotice, {"noText"}, {}, {}, "std::system_error generic 5"},
        OutcomeCase{"RecognitionUnavailable",
            [](FakeMouseWordReading& r) {
                // This failure has a notice of its own but is reported as "noText", like the other
                // failed reads that are logged.
                r.fail(RecognitionUnavailableError{"cannot load the text recognition module"});
            },
            nullptr, nullptr, 0, false, false,
            "本机文字识别没能启动，这次没有查词，也不占用次数。请重新安装墨川；也可以在主窗口“单词随手记”手动输入。",
            {"noText"}, {}, {}, "velmora::RecognitionUnavailableError velmora 0"}),
    [](const auto& info) { return std::string{info.param.name}; });

// Follows one lookup through its stages. The query leaves speech playing, the delivered result
// stops it, and only the charge that ends the lookup makes the model ask for the account again.
TEST_F(MouseLookup, AWordReadQueriesTheServiceItsResultStopsSpeechAndItsEndRefreshesTheAccount)
{
    signIn();
    model->speech()->toggle(LookupSpeech::Part::sentence, "Something said.");
    h.runUntilIdle();
    ASSERT_TRUE(model->speech()->playing());
    model->mouseLookup().lookupAtMouse(); // a close stops speech too; speak again while the word is read
    model->speech()->toggle(LookupSpeech::Part::sentence, "Something said.");
    h.runUntilIdle();
    ASSERT_TRUE(model->speech()->playing());

    h.mouseWords->answer(wordReading("bank", "We sat on the river bank.", 20));
    h.runUntilIdle();
    ASSERT_EQ(lookupService->creations().size(), 1u);
    EXPECT_EQ(lookupService->creations()[0].context, "We sat on the river bank.");
    EXPECT_TRUE(model->speech()->playing());
    // Delivers the result without ending the lookup, so the effects of the two can be checked
    // apart.
    lookupService->deliver(LookupResult{.word = "bank",
        .phonetic = std::nullopt,
        .basicMeaning = std::nullopt,
        .meaning = "河岸",
        .translation = "我们坐在河岸上。"});
    h.runUntilIdle();
    EXPECT_FALSE(model->speech()->playing());
    for (const auto& request : h.transport->requests())
        EXPECT_NE(request.url.path(), "/v1/me") << "the account is read only once the lookup has ended";
    // This ends the lookup; until here no account request may have been sent.
    lookupService->charge();
    h.runUntilIdle();
    h.answerRefresh(); // throws unless the lookup's end asked for the account
    ASSERT_TRUE(model->account().snapshot().get());
    EXPECT_EQ(model->account().snapshot()->value().quota.lookup.availableUnits, 40);
}

// MARK: stale reads

struct StaleCase {
    const char* name;
    // Called while exactly one read is waiting, and expected to make that read's answer worthless.
    std::function<void(MouseLookup&)> interrupt;
};

class StaleReads : public MouseLookup, public ::testing::WithParamInterface<StaleCase> { };

TEST_P(StaleReads, AreDropped)
{
    signIn();
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    ASSERT_EQ(h.mouseWords->waitingReads(), 1u);
    GetParam().interrupt(*this);
    // The state right after the interruption is the reference: whatever the old read still brings
    // must leave these three values as they are.
    const auto notice = pickNoticeText(model->mouseLookup().pick());
    const auto word = model->mouseLookup().pick()->word;
    const auto reading = model->mouseLookup().pick()->reading;
    // If the interruption has already started a second read, answer() could settle that one, which
    // is not stale. If no read is waiting any more, there is nothing to answer.
    if (h.mouseWords->reads.size() == 1 && h.mouseWords->waitingReads() > 0) // it did not stop: it answers anyway
        h.mouseWords->answer(wordReading("stale", "A stale word.", 2));
    h.runUntilIdle();
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), notice);
    EXPECT_EQ(model->mouseLookup().pick()->word, word);
    EXPECT_EQ(model->mouseLookup().pick()->reading, reading);
    for (const auto& queried : queriedWords())
        EXPECT_NE(queried, "stale");
}

INSTANTIATE_TEST_SUITE_P(MouseLookup, StaleReads,
    ::testing::Values(StaleCase{"SecondPress",
                          [](MouseLookup& t) {
                              // The second press replaces the first, so the pick still counts as
                              // reading, now on behalf of the new read.
                              t.model->mouseLookup().lookupAtMouse();
                              EXPECT_TRUE(t.model->mouseLookup().pick()->reading);
                          }},
        StaleCase{"Close", [](MouseLookup& t) { t.model->mouseLookup().close(); }},
        StaleCase{"ManualLookup",
            [](MouseLookup& t) {
                t.model->mouseLookup().query("ship", "The ship sailed.", -1);
                EXPECT_FALSE(t.model->mouseLookup().pick()->reading); // the cancelled read no longer holds it
            }},
        StaleCase{"SignOut", [](MouseLookup& t) { t.model->account().clear(); }}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(MouseLookup, AReadAnsweredAfterASecondPressLeavesTheSecondReadRunning)
{
    signIn();
    // Both presses come before the queue runs, so the first is overtaken before it can get an
    // answer. Cancelling it must not take the newer read along.
    model->mouseLookup().lookupAtMouse();
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    ASSERT_EQ(h.mouseWords->waitingReads(), 1u); // the first ended when it was cancelled
    h.mouseWords->answer(wordReading("second", "The second word.", 4));
    h.runUntilIdle();
    EXPECT_EQ(model->mouseLookup().pick()->word, "second");
    EXPECT_EQ(queriedWords(), std::vector<std::string>{"second"});
}

// MARK: practice picks

class Practice : public MouseLookup {
protected:
    void SetUp() override
    {
        // The base comes first, since it builds the model and the overlay used below.
        MouseLookup::SetUp();
        signIn();
        // Over the app's own window a press starts no read. It puts a practice identifier into the
        // pick and starts a timer instead.
        h.mouseWords->target = FakeMouseWordReading::ownWindow();
        model->mouseLookup().lookupAtMouse();
        h.runUntilIdle(); // the practice window starts
        pick = model->mouseLookup().pick()->practiceID;
    }
    // The page has to send this identifier back with its answer; it is taken before any test can
    // change the pick.
    std::string pick;
};

TEST_F(Practice, ShowsNothingUntilTheWindowEndsThenTheMissNotice)
{
    ASSERT_FALSE(pick.empty());
    EXPECT_FALSE(overlay->visible);
    EXPECT_TRUE(h.mouseWords->reads.empty());
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), kClosedNotice); // left by the close
    // Stopping one millisecond short and then adding it pins the end of the window exactly:
    // neither an early nor a late miss would pass.
    h.clock.advance(velmora::MouseLookup::kPracticePickWindow - std::chrono::milliseconds{1});
    h.runUntilIdle();
    EXPECT_FALSE(overlay->visible);
    h.clock.advance(std::chrono::milliseconds{1});
    h.runUntilIdle();
    EXPECT_TRUE(overlay->visible);
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), kPracticeMissNotice);
    // The miss uses up the identifier, so an answer that comes afterwards no longer matches
    // anything.
    EXPECT_TRUE(model->mouseLookup().pick()->practiceID.empty());

    // The page's late answer finds the pick gone.
    model->mouseLookup().practicePick(pick, "bank", "The river bank.", 10);
    EXPECT_TRUE(lookupService->creations().empty());
}

TEST_F(Practice, AnAnswerInTimeLooksTheWordUpAndTheTimerThenDoesNothing)
{
    model->mouseLookup().practicePick(pick, "bank", "The river bank.", 10);
    // The pick and the panel change within the call; the service query is checked after the queue
    // has run.
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), "试一试里的词，不占用次数。");
    EXPECT_EQ(model->mouseLookup().pick()->word, "bank");
    EXPECT_EQ(model->mouseLookup().pick()->context, "The river bank.");
    EXPECT_EQ(model->mouseLookup().pick()->index, 10);
    EXPECT_TRUE(model->mouseLookup().pick()->practiceID.empty());
    EXPECT_TRUE(overlay->visible);
    h.runUntilIdle();
    EXPECT_EQ(queriedWords(), std::vector<std::string>{"bank"});

    // The full window now passes. The answer has cleared the identifier, so the timer must not put
    // the miss notice over the word.
    h.clock.advance(velmora::MouseLookup::kPracticePickWindow);
    h.runUntilIdle();
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), "试一试里的词，不占用次数。");
}

TEST_F(Practice, AnswersForAnotherPickOrWhileSignedOutAreIgnored)
{
    // A wrong identifier must neither answer nor end the pending pick, and an empty one must not
    // stand for whichever pick is pending.
    model->mouseLookup().practicePick("another", "bank", "The river bank.", 10);
    model->mouseLookup().practiceMiss("another");
    model->mouseLookup().practicePick("", "bank", "The river bank.", 10);
    EXPECT_EQ(model->mouseLookup().pick()->practiceID, pick);
    EXPECT_FALSE(overlay->visible);

    // From here on the identifier is right, so being signed out is the only reason to ignore the
    // answer.
    model->account().clear();
    model->mouseLookup().practicePick(pick, "bank", "The river bank.", 10);
    EXPECT_EQ(model->mouseLookup().pick()->practiceID, pick);
    h.runUntilIdle();
    EXPECT_TRUE(lookupService->creations().empty());
}

TEST_F(MouseLookup, AnEmptyPracticeIdentifierNamesNoPick)
{
    signIn();
    // The stored identifier is empty too, so a bare comparison would let an empty argument match
    // it. Emptiness has to be refused separately, or the calls below would show a panel and query
    // a word.
    ASSERT_TRUE(model->mouseLookup().pick()->practiceID.empty());
    model->mouseLookup().practiceMiss("");
    model->mouseLookup().practicePick("", "bank", "The river bank.", 10);
    EXPECT_FALSE(overlay->visible);
    EXPECT_TRUE(model->mouseLookup().pick()->id.empty());
    h.runUntilIdle();
    EXPECT_TRUE(lookupService->creations().empty());
}

// MARK: manual lookups

TEST_F(MouseLookup, AManualLookupTrimsTheWordAndKeepsTheContext)
{
    signIn();
    // The flag is set by hand, because no read has failed here; the manual lookup must pass it
    // through.
    model->mouseLookup().setPickForTesting(LookupPick{.needsScreenPermission = true});
    // Only the word is trimmed. The index counts in the context as given: "bank" starts at 14 in
    // the sentence, plus the 2 leading spaces makes 16, so trimming the context would make the
    // index point to the wrong place.
    model->mouseLookup().query("  bank\n", "  We sat on the bank. ", 16);
    EXPECT_EQ(model->mouseLookup().pick()->word, "bank");
    EXPECT_EQ(model->mouseLookup().pick()->context, "  We sat on the bank. ");
    EXPECT_EQ(model->mouseLookup().pick()->index, 16);
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), "手动输入的单词。");
    EXPECT_TRUE(model->mouseLookup().pick()->needsScreenPermission); // not the manual lookup's to change
    // A manual lookup belongs to the main window, so the panel by the pointer stays hidden.
    EXPECT_FALSE(overlay->visible);
    h.runUntilIdle();
    ASSERT_EQ(lookupService->creations().size(), 1u);
    EXPECT_EQ(lookupService->creations()[0].word, "bank");
    EXPECT_EQ(lookupService->creations()[0].context, "  We sat on the bank. ");
}

struct ShownCase {
    const char* name;
    std::string text;
    // Any position within the word will do; it need not be the first letter.
    std::int64_t index;
    bool signedIn;
    const char* word; // null: nothing happens; empty: the not-a-word notice
    const char* context;
    // Expected start of the word in UTF-16 units, which may differ from the index passed in.
    int offset;
};

// Builds the long texts that test the length limit; zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

class ShownText : public MouseLookup, public ::testing::WithParamInterface<ShownCase> { };

TEST_P(ShownText, LooksUpTheWordAtAUtf16Index)
{
    const auto& c = GetParam();
    if (c.signedIn)
        signIn();
    model->mouseLookup().lookupWordInShown(c.text, c.index);
    h.runUntilIdle();
    // Out-of-range, too long or signed-out input is dropped silently: the pick keeps its empty id,
    // so not even a notice appears.
    if (!c.word) {
        EXPECT_TRUE(model->mouseLookup().pick()->id.empty());
        EXPECT_TRUE(lookupService->creations().empty());
        return;
    }
    EXPECT_FALSE(model->mouseLookup().pick()->id.empty());
    // A valid index that is not on an English word does get a notice and a new id, but no query.
    if (std::string_view{c.word}.empty()) {
        EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), "这个词查不了，请点一个英文单词。");
        EXPECT_TRUE(lookupService->creations().empty());
        return;
    }
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), "手动输入的单词。");
    EXPECT_EQ(model->mouseLookup().pick()->word, c.word);
    EXPECT_EQ(model->mouseLookup().pick()->context, c.context);
    EXPECT_EQ(model->mouseLookup().pick()->index, c.offset);
    ASSERT_EQ(lookupService->creations().size(), 1u);
    EXPECT_EQ(lookupService->creations()[0].word, c.word);
}

// Index 15 is the "a" of "bank", which starts at 14. After two Chinese characters and a space the
// word starts at 3, where a count of UTF-8 bytes would give 7. An index equal to the length is
// refused, since 3 is the last letter of "bank". For the limit, "bank. " has 6 characters: 6 +
// 1994 = 2000 is accepted and 6 + 1995 = 2001 is not. The context there is "bank." alone, not the
// whole text.
INSTANTIATE_TEST_SUITE_P(MouseLookup, ShownText,
    ::testing::Values(ShownCase{"AWord", "We sat on the bank.", 15, true, "bank", "We sat on the bank.", 14},
        // "😀" is two UTF-16 units: index 3 is the "b" of "bank".
        ShownCase{"AfterAnEmoji", "😀 bank notes.", 3, true, "bank", "😀 bank notes.", 3},
        ShownCase{"AfterChinese", "河岸 bank.", 3, true, "bank", "河岸 bank.", 3},
        ShownCase{"NotAWord", "河岸 bank.", 0, true, "", nullptr, 0},
        ShownCase{"NegativeIndex", "We sat on the bank.", -1, true, nullptr, nullptr, 0},
        ShownCase{"IndexAtTheLength", "bank", 4, true, nullptr, nullptr, 0},
        ShownCase{"IndexPastAnEmojiText", "😀", 2, true, nullptr, nullptr, 0},
        ShownCase{"SignedOut", "We sat on the bank.", 15, false, nullptr, nullptr, 0},
        // Characters are grapheme clusters: a decomposed "é" is two UTF-16 units but one.
        ShownCase{"TwoThousandCharacters", "bank. " + repeated("e\u0301", 1994), 0, true, "bank", "bank.", 0},
        ShownCase{"TwoThousandAndOne", "bank. " + repeated("e\u0301", 1995), 0, true, nullptr, nullptr, 0}),
    [](const auto& info) { return std::string{info.param.name}; });

// MARK: screen permission

TEST_F(MouseLookup, ScreenPermissionWhenTheLastReadDidNotNeedIt)
{
    signIn();
    // No read has asked for the permission yet, so the reader is not called and no panel appears;
    // the notice alone explains when the permission is needed.
    model->mouseLookup().requestScreenPermission();
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()),
        "请回到英文内容上，指着单词按查词快捷键。只有读不到文字的软件才需要“屏幕录制”。");
    EXPECT_EQ(h.mouseWords->permissionRequests, 0);
    EXPECT_TRUE(model->mouseLookup().pick()->id.empty());
    EXPECT_FALSE(overlay->visible);
}

struct PermissionCase {
    const char* name;
    // What the fake reader answers when it is asked for the permission.
    bool grants;
    const char* notice;
};

class ScreenPermission : public MouseLookup, public ::testing::WithParamInterface<PermissionCase> { };

TEST_P(ScreenPermission, IsAskedAfterAReadThatNeededIt)
{
    const auto& c = GetParam();
    signIn();
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    // This failure sets needsScreenPermission, which decides whether requestScreenPermission()
    // really asks or only explains.
    h.mouseWords->fail(MouseWordError{MouseWordError::Kind::permission});
    h.runUntilIdle();
    ASSERT_TRUE(model->mouseLookup().pick()->needsScreenPermission);
    h.mouseWords->grants = c.grants;
    overlay->pointerEntered = true;

    model->mouseLookup().requestScreenPermission();
    EXPECT_EQ(h.mouseWords->permissionRequests, 1);
    EXPECT_EQ(pickNoticeText(model->mouseLookup().pick()), c.notice);
    // A refusal leaves the flag set, so the pick still says what the reading lacked; a grant
    // clears it.
    EXPECT_EQ(model->mouseLookup().pick()->needsScreenPermission, !c.grants);
    EXPECT_FALSE(model->mouseLookup().pick()->id.empty());
    EXPECT_TRUE(overlay->visible);
    EXPECT_FALSE(overlay->pointerEntered); // closed, then shown anew
}

INSTANTIATE_TEST_SUITE_P(MouseLookup, ScreenPermission,
    ::testing::Values(PermissionCase{"Granted", true, "屏幕录制已允许。回到英文内容，再指着单词按一次查词快捷键。"},
        PermissionCase{"Refused", false,
            "没有开启屏幕录制，所以读不到这个软件里的文字。可以在系统设置里开启，或在主窗口“单词随手记”手动输入。"}),
    [](const auto& info) { return std::string{info.param.name}; });

// MARK: lifetime

TEST(MouseLookupLifetime, TheReadUnderThePointerEndsWithTheModel)
{
    // The fixture is not used here, because its TearDown() calls into the model, which this test
    // destroys.
    ModelHarness h;
    h.permissions = testing::noPermissions();
    auto model = h.make();
    h.signIn(*model);
    h.runUntilIdle();
    model->mouseLookup().lookupAtMouse();
    h.runUntilIdle();
    ASSERT_EQ(h.mouseWords->waitingReads(), 1u);

    // The model goes while its read is still waiting, so its destruction has to cancel the read.
    model.reset();
    // The cancelled read ends on the queue, so the count is meaningful only after this run.
    h.runUntilIdle();
    EXPECT_EQ(h.mouseWords->waitingReads(), 0u) << "the read was left running for a model that is gone";
}

} // namespace
} // namespace velmora
