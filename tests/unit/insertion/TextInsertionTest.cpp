/*
 * Follows a paste into another application's text field from the capture to the restored
 * clipboard, on fakes for the accessibility service, the front window, the keys, the clipboard and
 * the clock. A capture keeps as much of the focused field as can be read, and that decides how
 * strictly the target checks before pasting and whether it can confirm afterwards. A paste keeps
 * to one order: check the target, save the clipboard, check again, write the text, send the chord,
 * then watch the field or pause before restoring. Many tables build a Fresh fixture for each row,
 * so that no row sees what another changed.
 */
#include "insertion/TextInsertion.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "insertion/TextInsertionTarget.h"
#include "support/InsertionFixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

class TextInsertionTest : public InsertionFixture { };

TEST_F(TextInsertionTest, CaptureKeepsWhatItCanReadOfTheFocusedField)
{
    // From least to most: nothing is a null target, pidOnly knows just the process, window adds
    // the window, and everything adds the element and the guard, without which a paste cannot be
    // confirmed.
    enum class Kept { nothing, pidOnly, window, everything };
    const struct {
        const char* why;
        std::function<void(TextInsertionTest&)> arrange;
        Kept kept;
    } cases[] = {
        {"a readable text area", [](auto&) {}, Kept::everything},
        {"a single-line entry", [](auto& t) { t.showField("abc", 1, 1, FieldRole::singleLine); }, Kept::everything},
        {"a combo box", [](auto& t) { t.showField("abc", 3, 0, FieldRole::comboBox); }, Kept::everything},
        {"no permission", [](auto& t) { t.accessibility.setTrusted(false); }, Kept::nothing},
        {"no window in front", [](auto& t) { t.front.clearFront(); }, Kept::nothing},
        {"our own window in front", [](auto& t) { t.front.bringToFront(FakeFrontWindow::kOwnProcess, "Velmora"); },
            Kept::nothing},
        {"a password field, even with a readable text and selection",
            [](auto& t) { t.accessibility.field(t.field).shape.role = FieldRole::password; }, Kept::nothing},
        {"an application that tells nothing (no focus, or a modal dialog)",
            [](auto& t) { t.accessibility.setFocus(kEditor, std::nullopt); }, Kept::pidOnly},
        {"a terminal", [](auto& t) { t.accessibility.field(t.field).shape.role = FieldRole::terminal; }, Kept::window},
        {"a role that cannot be read", [](auto& t) { t.accessibility.field(t.field).shape.role.reset(); },
            Kept::window},
        {"a value that cannot be read", [](auto& t) { t.accessibility.field(t.field).value.reset(); }, Kept::window},
        {"a selection that cannot be read", [](auto& t) { t.accessibility.field(t.field).selection.reset(); },
            Kept::window},
        {"a text over 1,000,000 UTF-16 units", [](auto& t) { t.showField(std::string(1'000'001, 'a'), 0, 0); },
            Kept::window},
        {"a selection beyond the text", [](auto& t) { t.showField("abc", 2, 2); }, Kept::window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fresh<TextInsertionTest> fresh;
        // The desktop is arranged before the capture, because these rows test what the capture
        // itself can read, not what changes after it.
        c.arrange(fresh);
        const auto target = fresh.capture();
        if (c.kept == Kept::nothing) {
            EXPECT_EQ(target, nullptr);
            continue;
        }
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->pid, kEditor);
        EXPECT_EQ(target->window.has_value(), c.kept != Kept::pidOnly);
        // The element and the guard are kept or dropped together: a field whose text or selection
        // is unusable is not remembered as an element either, and the target falls back to its
        // window.
        EXPECT_EQ(target->element.has_value(), c.kept == Kept::everything);
        EXPECT_EQ(target->guardState.has_value(), c.kept == Kept::everything);
        EXPECT_EQ(target->canVerify(), c.kept == Kept::everything);
    }
}

TEST_F(TextInsertionTest, CaptureTakesTheGuardFromTheFieldsTextAndSelection)
{
    // Location 3 skips the two Chinese characters and the space, so the five selected characters
    // are "world". In UTF-8 bytes the word would start at 7.
    showField("你好 world", 3, 5);
    const auto target = capture();
    ASSERT_TRUE(target && target->guardState);
    EXPECT_EQ(target->guardState->original(), "你好 world");
    EXPECT_EQ(target->guardState->location(), 3);
    EXPECT_EQ(target->guardState->length(), 5);
}

TEST_F(TextInsertionTest, PermissionIsReadWithoutAskingAndRequestOnlyLooksAgain)
{
    EXPECT_TRUE(insertion.permitted());
    accessibility.setTrusted(false);
    EXPECT_FALSE(insertion.permitted());
    // The count of one below also shows that the two permitted calls before this did not ask for a
    // recheck.
    insertion.requestPermission();
    EXPECT_EQ(accessibility.recheckRequests(), 1);
}

TEST_F(TextInsertionTest, SameComparesRoleFrameAndDomIdentifierOfDistinctObjects)
{
    const auto target = capture();
    ASSERT_NE(target, nullptr);
    // Different paths make these distinct objects, so only their shapes can make them pass for the
    // same field.
    const auto a = FakeFieldAccessibility::element(kEditor, "/a");
    const auto b = FakeFieldAccessibility::element(kEditor, "/b");
    // Each of the four numbers may be off by up to 2 px: 102,98 302x38 still matches this frame,
    // while an x of 103 or a height of 43 does not.
    const ScreenRect frame{100, 100, 300, 40};
    // What differed is what the log names when a paste is refused.
    const struct {
        const char* why;
        // Missing parts do not weigh alike. An unreadable role counts as a difference even when it
        // is unreadable on both sides, and so does a frame missing on one side, but a DOM id is
        // compared only when both sides have one.
        ElementShape first;
        ElementShape second;
        std::optional<std::string> difference; // empty: the same
    } cases[] = {
        {"equal", {.role = FieldRole::singleLine, .frame = frame}, {.role = FieldRole::singleLine, .frame = frame}, {}},
        {"2 px apart", {.role = FieldRole::singleLine, .frame = frame},
            {.role = FieldRole::singleLine, .frame = ScreenRect{102, 98, 302, 38}}, {}},
        {"3 px apart", {.role = FieldRole::singleLine, .frame = frame},
            {.role = FieldRole::singleLine, .frame = ScreenRect{103, 100, 300, 40}},
            "extents 100,100 300x40 vs 103,100 300x40"},
        {"3 px taller", {.role = FieldRole::singleLine, .frame = frame},
            {.role = FieldRole::singleLine, .frame = ScreenRect{100, 100, 300, 43}},
            "extents 100,100 300x40 vs 100,100 300x43"},
        {"other role", {.role = FieldRole::singleLine, .frame = frame}, {.role = FieldRole::multiLine, .frame = frame},
            "role single-line text vs multi-line text"},
        {"role unreadable", {.frame = frame}, {.frame = frame}, "role unreadable vs unreadable"},
        {"frame unreadable", {.role = FieldRole::singleLine}, {.role = FieldRole::singleLine, .frame = frame},
            "extents unreadable vs 100,100 300x40"},
        {"different DOM ids", {.role = FieldRole::singleLine, .frame = frame, .domIdentifier = "to"},
            {.role = FieldRole::singleLine, .frame = frame, .domIdentifier = "cc"}, "DOM id to vs cc"},
        {"a DOM id on one side only", {.role = FieldRole::singleLine, .frame = frame, .domIdentifier = "to"},
            {.role = FieldRole::singleLine, .frame = frame}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        accessibility.setField(a, {.shape = c.first});
        accessibility.setField(b, {.shape = c.second});
        // The two answers must agree: same holds exactly when difference has nothing to name,
        // otherwise a paste could be refused without a cause to log.
        EXPECT_EQ(run(target->same(a, b)), !c.difference);
        EXPECT_EQ(run(target->difference(a, b)), c.difference);
    }
    // The identical object is the same whatever its reads say.
    accessibility.setField(a, {.shape = {.role = FieldRole::singleLine, .domIdentifier = "to"}});
    // Built anew from the same process and path, this element equals the first one, and that
    // settles the matter without any comparison of shapes.
    EXPECT_TRUE(run(target->same(a, FakeFieldAccessibility::element(kEditor, "/a"))));
}

TEST_F(TextInsertionTest, APasteIsRefusedWhenTheFieldIsNoLongerAsCaptured)
{
    // These handles are only names made from a process and a path. Each row that uses one has to
    // register its shape with the fresh fixture, because the accessibility fake of the outer
    // fixture is not the one the paste asks.
    const auto otherWindow = FakeFieldAccessibility::element(kEditor, "/other-window");
    const auto otherField = FakeFieldAccessibility::element(kEditor, "/other-field");
    const struct {
        const char* why;
        std::function<void(TextInsertionTest&)> change;
        const char* reason;
    } cases[] = {
        {"permission withdrawn", [](auto& t) { t.accessibility.setTrusted(false); }, "no accessibility permission"},
        {"another application in front", [](auto& t) { t.front.bringToFront(kOther, "Firefox"); },
            "another app is in front"},
        {"a dialog opened", [](auto& t) { t.accessibility.setFocus(kEditor, std::nullopt); },
            "no focused field (or a dialog is open)"},
        {"another window of the editor",
            [&](auto& t) {
                t.accessibility.setField(otherWindow,
                    {.shape
                        = {.role = FieldRole::other, .otherRole = "frame", .frame = ScreenRect{400, 20, 800, 600}}});
                // The captured field stays focused and only the window around it differs, so a
                // check of the field alone would let this paste through.
                t.accessibility.setFocus(kEditor, FocusedField{otherWindow, t.field});
            },
            "another window"},
        {"another field of the same window",
            [&](auto& t) {
                t.accessibility.setField(
                    otherField, {.shape = {.role = FieldRole::singleLine, .frame = ScreenRect{20, 0, 100, 20}}});
                // Here the window is the captured one, so the refusal has to come from comparing
                // the field.
                t.accessibility.setFocus(kEditor, FocusedField{t.window, otherField});
            },
            "another field"},
        {"the field became unreadable", [](auto& t) { t.accessibility.field(t.field).value.reset(); },
            "field no longer readable"},
        {"text typed", [](auto& t) { t.showField("hello!", 6, 0); }, "field content or cursor changed"},
        {"cursor moved", [](auto& t) { t.showField("hello", 2, 0); }, "field content or cursor changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fresh<TextInsertionTest> fresh;
        fresh.showField("hello", 5, 0);
        const auto target = fresh.capture();
        // A target that could not verify would skip the checks of field and content, and the later
        // rows would then fail for the wrong reason.
        ASSERT_TRUE(target && target->canVerify());
        c.change(fresh);
        // All of these refusals share one outcome; only the log line tells them apart.
        EXPECT_EQ(fresh.run(target->insert("dictated")), InsertionOutcome::changed);
        const auto& lines = fresh.log.sink().messages();
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, because a refusal for another window or field first logs
        // what differed.
        EXPECT_EQ(lines.back(), std::string{"Insert skipped: "} + c.reason + " [Mousepad, readable true]");
        // The refusal comes before the clipboard is even read, so there is nothing to give back
        // afterwards.
        EXPECT_EQ(fresh.clipboard.saves(), 0);
        EXPECT_EQ(fresh.clipboard.writes(), 0);
        EXPECT_TRUE(fresh.keys.posted().empty());
    }
}

// A refusal for another window or field says first what told them apart, so that a refusal
// on a desktop nobody can watch shows whether the role, the extents or the DOM id moved.
TEST_F(TextInsertionTest, ARefusedPasteLogsWhatDifferedFromTheCapture)
{
    showField("hello", 5, 0);
    const auto target = capture();
    ASSERT_TRUE(target && target->canVerify());
    // Its frame lies 30 px below the captured window, at y 50 instead of 20, which is well over
    // the tolerance of 2 px. Role and size are the same, so the extents are the difference to be
    // named.
    const auto lower = FakeFieldAccessibility::element(kEditor, "/lower-window");
    accessibility.setField(
        lower, {.shape = {.role = FieldRole::other, .otherRole = "frame", .frame = ScreenRect{10, 50, 800, 600}}});
    accessibility.setFocus(kEditor, FocusedField{lower, field});
    EXPECT_EQ(run(target->insert("dictated")), InsertionOutcome::changed);
    EXPECT_EQ(log.sink().messages(),
        (std::vector<std::string>{
            "Not the captured field: another window (extents 10,20 800x600 vs 10,50 800x600) [Mousepad, readable true]",
            "Insert skipped: another window [Mousepad, readable true]"}));
}

TEST_F(TextInsertionTest, AWindowOnlyTargetChecksOnlyTheFocusedWindow)
{
    // A terminal's text is not kept, so the capture holds the window but neither element nor
    // guard.
    accessibility.field(field).shape.role = FieldRole::terminal;
    const auto target = capture();
    ASSERT_TRUE(target && target->window && !target->canVerify());

    const auto otherWindow = FakeFieldAccessibility::element(kEditor, "/other-window");
    accessibility.setField(otherWindow,
        {.shape = {.role = FieldRole::other, .otherRole = "frame", .frame = ScreenRect{400, 20, 800, 600}}});
    accessibility.setFocus(kEditor, FocusedField{otherWindow, field});
    EXPECT_EQ(run(target->blocker()), "another window");

    accessibility.setFocus(kEditor, std::nullopt); // the focused window cannot be told: no objection
    // A target with a captured field refuses in this same situation. One without a field has
    // nothing that the missing focus could contradict, and refusing would block pastes that
    // probably land.
    EXPECT_EQ(run(target->blocker()), std::nullopt);
}

TEST_F(TextInsertionTest, APidOnlyTargetPastesWheneverItsApplicationIsInFront)
{
    // With the focus gone before the capture, neither window nor field is remembered, and losing
    // it can no longer be an objection later.
    accessibility.setFocus(kEditor, std::nullopt);
    const auto target = capture();
    ASSERT_TRUE(target && !target->window);
    EXPECT_EQ(run(target->blocker()), std::nullopt);
    front.bringToFront(kOther);
    EXPECT_EQ(run(target->blocker()), "another app is in front");
}

// Starts with the cursor after the ten characters of "Dear Ann, " and a copy of the user's on the
// clipboard. Dictating "dictated" should therefore give "Dear Ann, dictated", and the copy should
// come back once that is seen.
class TextInsertionPasteTest : public TextInsertionTest {
public:
    TextInsertionPasteTest()
    {
        showField("Dear Ann, ", 10, 0);
        clipboard.copyElsewhere(Selection::clipboard, kUserCopy);
    }

    // Declared below the constructor but initialised before its body runs, so the body can already
    // copy it. It has two forms so that a restore that brought back only the plain text would be
    // noticed.
    const SavedClipboard kUserCopy{{"text/plain", "user's copy"}, {"text/html", "<b>user's copy</b>"}};
};

TEST_F(TextInsertionPasteTest, AConfirmedPasteRestoresTheUsersClipboard)
{
    const auto target = capture();
    ASSERT_TRUE(target && target->canVerify());
    SavedClipboard duringPaste;
    // Runs when the keys are posted and plays the application's part: it looks at the clipboard as
    // a pasting program would find it, then shows the new text in the field.
    keys.onPost([&] {
        duringPaste = clipboard.contents(Selection::clipboard);
        setValue("Dear Ann, dictated 你好");
    });

    EXPECT_EQ(run(target->insert("dictated 你好")), InsertionOutcome::verified);
    using K = FakeKeyInjector;
    // The modifier goes down first and comes up last. Releasing it before the V is up would change
    // the chord, and leaving it down would alter whatever the user types next.
    EXPECT_EQ(keys.posted(),
        (std::vector<std::vector<KeyEvent>>{
            {{K::kControl, true}, {K::kV, true}, {K::kV, false}, {K::kControl, false}}}));
    // The clipboard must already hold the dictation when the chord arrives, because the
    // application may read it at once.
    EXPECT_EQ(duringPaste.front(), (ClipboardData{"UTF8_STRING", "dictated 你好"}));
    EXPECT_EQ(clipboard.contents(Selection::clipboard), kUserCopy);
    EXPECT_EQ(elapsed(), 100ms); // confirmed at the first check
    EXPECT_EQ(log.sink().messages(), std::vector<std::string>{"Inserted and confirmed [Mousepad, readable true]"});
}

// Each check reads the field: the expected text confirms before anything else (so that
// dictating exactly the selected text, which leaves the field as it was, is confirmed);
// the captured text means the paste has not landed, even when it already holds the
// dictation; any other text holding the dictation confirms.
TEST_F(TextInsertionPasteTest, TheFieldIsConfirmedByTheExpectedTextOrByHoldingTheDictation)
{
    const struct {
        const char* why;
        // "dictated, and then " has 19 characters and should become "dictated, and then dictated".
        // Unchanged, it holds the dictation but equals the captured text, so it proves nothing.
        // With 10, 8 the selection is the word itself, so the expected text equals the captured
        // one, and only testing for the expected text first confirms it.
        std::string captured;
        TextSelection selection;
        std::optional<std::string> shown; // after the paste; empty: the field does not change
        InsertionOutcome outcome;
    } cases[] = {
        {"exactly the expected text", "Dear Ann, ", {10, 0}, "Dear Ann, dictated", InsertionOutcome::verified},
        {"the dictation amid other changes", "Dear Ann, ", {10, 0}, "Dear Ann, dictated and autocorrected",
            InsertionOutcome::verified},
        {"something else", "Dear Ann, ", {10, 0}, "Dear Ann, dictate", InsertionOutcome::attempted},
        {"the selected text dictated over itself", "Dear Ann, dictated", {10, 8}, std::nullopt,
            InsertionOutcome::verified},
        {"the captured text already held the dictation", "dictated, and then ", {19, 0}, std::nullopt,
            InsertionOutcome::attempted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fresh<TextInsertionPasteTest> fresh;
        fresh.showField(c.captured, c.selection.location, c.selection.length);
        const auto target = fresh.capture();
        ASSERT_TRUE(target && target->canVerify());
        fresh.keys.onPost([&] {
            if (c.shown)
                fresh.setValue(*c.shown);
        });
        EXPECT_EQ(fresh.run(target->insert("dictated")), c.outcome);
        // Given back only after a confirmation; otherwise the dictation stays to paste by hand.
        EXPECT_EQ(
            fresh.clipboard.contents(Selection::clipboard) == fresh.kUserCopy, c.outcome == InsertionOutcome::verified);
    }
}

// The answer may come while the user still holds the voice shortcut's key: its key grab
// takes the keyboard (keys sent then reach the grab) and the focus (the field reads as
// unfocused until a moment after the release). The paste waits for both, within bounds; a
// dialog that keeps the focus still stops it.
TEST_F(TextInsertionPasteTest, APasteWaitsForTheShortcutsKeyAndTheFocusToComeBack)
{
    using namespace std::chrono_literals;
    const struct {
        const char* why;
        std::chrono::milliseconds keyReleasedAt;
        // Zero means that the focus was never lost, which is not the same as empty, where it never
        // returns.
        std::optional<std::chrono::milliseconds> focusBackAt; // empty: a dialog keeps it
        InsertionOutcome outcome;
        // The earliest moment the chord may be sent, counted from the start of the paste; the row
        // that is refused does not use it.
        std::chrono::milliseconds pastedNotBefore;
    } cases[] = {
        {"key held 0.3 s", 300ms, 0ms, InsertionOutcome::verified, 300ms},
        {"focus back 0.2 s after the release", 300ms, 500ms, InsertionOutcome::verified, 500ms},
        {"focus back 0.4 s late", 0ms, 400ms, InsertionOutcome::verified, 400ms},
        {"a dialog opened", 0ms, std::nullopt, InsertionOutcome::changed, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fresh<TextInsertionPasteTest> fresh;
        const auto target = fresh.capture();
        ASSERT_TRUE(target && target->canVerify());
        const auto begin = fresh.elapsed();
        fresh.keys.holdKey(c.keyReleasedAt > 0ms);
        // An empty optional also differs from 0ms, so the dialog row loses its focus here as well.
        if (c.focusBackAt != 0ms)
            fresh.accessibility.setFocus(kEditor, std::nullopt);
        std::optional<std::chrono::milliseconds> postedAt;
        fresh.keys.onPost([&] {
            postedAt = fresh.elapsed() - begin;
            fresh.setValue("Dear Ann, dictated");
        });
        auto task = fresh.start(target->insert("dictated"));
        // At 50 ms a step this allows five seconds of fake time. A paste that waited without bound
        // would then fail the check after the loop instead of hanging the test.
        for (int step = 0; step < 100 && !task.isDone(); ++step) {
            const auto now = fresh.elapsed() - begin;
            // Key and focus are set for the present moment before the clock moves on, so a key due
            // at 300 ms is already up when the paste next looks.
            if (now >= c.keyReleasedAt)
                fresh.keys.holdKey(false);
            if (c.focusBackAt && now >= *c.focusBackAt)
                fresh.accessibility.setFocus(kEditor, FocusedField{fresh.window, fresh.field});
            fresh.clock.advance(std::chrono::milliseconds{50});
            fresh.ui.runUntilIdle();
        }
        ASSERT_TRUE(task.isDone());
        EXPECT_EQ(task.resultForTesting(), c.outcome);
        if (c.outcome == InsertionOutcome::verified) {
            ASSERT_TRUE(postedAt);
            EXPECT_GE(*postedAt, c.pastedNotBefore);
        } else {
            // Waiting for the focus must not end in a blind paste: no keys were sent, and the log
            // gives the usual reason.
            EXPECT_FALSE(postedAt);
            EXPECT_TRUE(fresh.log.sink().contains("Insert skipped: no focused field (or a dialog is open)"));
        }
    }
}

// The capture too comes while the start's keys are held: it waits for the field to come
// back rather than keep the application alone, which could not be confirmed.
TEST_F(TextInsertionTest, CaptureWaitsForTheShortcutsKeyAndTheFocus)
{
    using namespace std::chrono_literals;
    keys.holdKey(true);
    accessibility.setFocus(kEditor, std::nullopt);
    auto task = start(insertion.capture());
    clock.advance(200ms);
    ui.runUntilIdle();
    // After 200 ms with the key still down, the capture must be waiting and not have settled for
    // the process alone.
    EXPECT_FALSE(task.isDone());
    keys.holdKey(false);
    clock.advance(100ms);
    ui.runUntilIdle();
    // The key has been up for 100 ms but the focus returns only now, so a capture that stopped
    // waiting at the release would have missed the field.
    accessibility.setFocus(kEditor, FocusedField{window, field});
    const auto target = finish(task);
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->canVerify());
}

TEST_F(TextInsertionPasteTest, AFieldThatNeverShowsTheTextLeavesTheDictationOnTheClipboard)
{
    const auto target = capture();
    int readsBefore = 0;
    // Counted from the moment of the chord, so that the reads made by the checks before the paste
    // are left out.
    keys.onPost([&] { readsBefore = accessibility.valueReads(); });
    EXPECT_EQ(run(target->insert("dictated")), InsertionOutcome::attempted);
    // One read every 100 ms over 1.5 s makes 15, the last of them at the time-out itself.
    EXPECT_EQ(accessibility.valueReads() - readsBefore, 15);
    EXPECT_EQ(elapsed(), 1500ms);
    EXPECT_EQ(clipboard.contents(Selection::clipboard).front(), (ClipboardData{"UTF8_STRING", "dictated"}));
    EXPECT_EQ(log.sink().messages(),
        std::vector<std::string>{"Pasted, the field did not show the text within 1.5 s [Mousepad, readable true]"});
}

TEST_F(TextInsertionPasteTest, ACopyMadeDuringTheConfirmationIsKept)
{
    const auto target = capture();
    // By the time start returns, the chord has been sent and the task is waiting for its first
    // check, so what follows happens during the confirmation.
    auto task = start(target->insert("dictated"));
    const SavedClipboard newer{{"text/plain", "copied meanwhile"}};
    // The clipboard no longer holds the dictation. Restoring the saved copy now would destroy
    // something the user copied later, so the restore has to look at what is there first.
    clipboard.copyElsewhere(Selection::clipboard, newer);
    setValue("Dear Ann, dictated");
    EXPECT_EQ(finish(task), InsertionOutcome::verified);
    EXPECT_EQ(clipboard.contents(Selection::clipboard), newer);
}

TEST_F(TextInsertionPasteTest, AnEmptyClipboardIsEmptyAgainAfterAConfirmedPaste)
{
    // Nothing to save is still a state to return to: without a restore the dictation would linger
    // on a clipboard that was empty.
    clipboard.copyElsewhere(Selection::clipboard, {});
    const auto target = capture();
    keys.onPost([&] { setValue("Dear Ann, dictated"); });
    EXPECT_EQ(run(target->insert("dictated")), InsertionOutcome::verified);
    EXPECT_TRUE(clipboard.contents(Selection::clipboard).empty());
}

TEST_F(TextInsertionPasteTest, FocusMovingAwayDuringTheConfirmationEndsItUnconfirmed)
{
    const auto target = capture();
    const auto other = FakeFieldAccessibility::element(kEditor, "/search");
    accessibility.setField(other, {.shape = {.role = FieldRole::singleLine, .frame = ScreenRect{0, 0, 50, 20}}});
    // The focus moves as the chord is sent, so it is unknown which of the two fields received the
    // text.
    keys.onPost([&] { accessibility.setFocus(kEditor, FocusedField{window, other}); });
    EXPECT_EQ(run(target->insert("dictated")), InsertionOutcome::attempted);
    // The first check ends the wait, because further reads could not settle where the text went.
    // The dictation stays on the clipboard, as after any readable field that was not confirmed.
    EXPECT_EQ(elapsed(), 100ms);
    EXPECT_EQ(clipboard.contents(Selection::clipboard).front().bytes, "dictated");
    EXPECT_EQ(log.sink().messages(),
        (std::vector<std::string>{"Not the captured field: another field (role multi-line text vs single-line text) "
                                  "[Mousepad, readable true]",
            "Pasted, focus moved before it could be confirmed [Mousepad, readable true]"}));
}

TEST_F(TextInsertionPasteTest, AFieldThatCannotBeReadIsRestoredAfterAPause)
{
    accessibility.field(field).shape.role = FieldRole::terminal;
    // This class is on the list, so the list picks Ctrl+Shift+V even though the terminal role is
    // also known.
    front.bringToFront(kEditor, "Xfce4-terminal");
    const auto target = capture();
    ASSERT_FALSE(target->canVerify());
    auto task = start(target->insert("ls"));
    using K = FakeKeyInjector;
    EXPECT_EQ(keys.posted(),
        (std::vector<std::vector<KeyEvent>>{{{K::kControl, true}, {K::kShift, true}, {K::kV, true}, {K::kV, false},
            {K::kShift, false}, {K::kControl, false}}}));
    // Just short of the 600 ms pause. Restoring earlier could hand a slow terminal the user's old
    // copy instead of the dictation.
    clock.advance(550ms);
    ui.runUntilIdle();
    EXPECT_EQ(clipboard.contents(Selection::clipboard).front().bytes, "ls"); // the terminal may still ask for it
    EXPECT_EQ(finish(task), InsertionOutcome::attempted);
    EXPECT_EQ(elapsed(), 600ms);
    // Restored although the outcome is only attempted. No later check could confirm this field, so
    // waiting for proof would mean never giving the copy back.
    EXPECT_EQ(clipboard.contents(Selection::clipboard), kUserCopy);
    EXPECT_EQ(log.sink().messages(),
        std::vector<std::string>{"Pasted, field not readable to confirm [Xfce4-terminal, readable false]"});
}

TEST_F(TextInsertionPasteTest, XtermGetsBothSelectionsAndBothAreRestored)
{
    accessibility.setFocus(kEditor, std::nullopt); // xterm tells the accessibility service nothing
    front.bringToFront(kEditor, "XTerm");
    // Unlike the copy on the clipboard, so that a restore that mixed up the two selections would
    // show.
    const SavedClipboard selected{{"STRING", "selected with the mouse"}};
    clipboard.copyElsewhere(Selection::primary, selected);
    const auto target = capture();
    SavedClipboard primaryDuringPaste;
    // Shift+Insert may paste from the primary selection, so that one has to hold the dictation too
    // when the keys arrive.
    keys.onPost([&] { primaryDuringPaste = clipboard.contents(Selection::primary); });

    EXPECT_EQ(run(target->insert("echo hi")), InsertionOutcome::attempted);
    using K = FakeKeyInjector;
    EXPECT_EQ(keys.posted(),
        (std::vector<std::vector<KeyEvent>>{
            {{K::kShift, true}, {K::kInsert, true}, {K::kInsert, false}, {K::kShift, false}}}));
    EXPECT_EQ(primaryDuringPaste.front().bytes, "echo hi");
    EXPECT_EQ(clipboard.contents(Selection::clipboard), kUserCopy);
    EXPECT_EQ(clipboard.contents(Selection::primary), selected);
}

// Ctrl+V in a terminal reaches the program inside. One the class list does not know is
// recognised by its process or its focused element's role and gets Shift+Insert with the
// text in both selections, which every terminal pastes one of.
TEST_F(TextInsertionPasteTest, AnUnlistedTerminalIsRecognisedAndGetsShiftInsert)
{
    using K = FakeKeyInjector;
    const std::vector<KeyEvent> shiftInsert{
        {K::kShift, true}, {K::kInsert, true}, {K::kInsert, false}, {K::kShift, false}};
    const std::vector<KeyEvent> controlV{{K::kControl, true}, {K::kV, true}, {K::kV, false}, {K::kControl, false}};
    const struct {
        const char* why;
        std::function<void(TextInsertionPasteTest&)> setUp;
        std::vector<KeyEvent> chord;
    } cases[] = {
        {"its process runs a shell on a pseudo-terminal", [](auto& t) { t.front.setTerminal(kEditor); }, shiftInsert},
        {"its focused element is a terminal",
            [](auto& t) { t.accessibility.field(t.field).shape.role = FieldRole::terminal; }, shiftInsert},
        {"an editor", [](auto&) {}, controlV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fresh<TextInsertionPasteTest> fresh;
        // Each row has the same window class, and the editor row gets Ctrl+V with it. The class
        // alone therefore decides nothing here, only what setUp adds.
        fresh.front.bringToFront(kEditor, "Cool-retro-term");
        c.setUp(fresh);
        const auto target = fresh.capture();
        ASSERT_TRUE(target);
        (void)fresh.run(target->insert("ls"));
        ASSERT_EQ(fresh.keys.posted().size(), 1U);
        EXPECT_EQ(fresh.keys.posted().front(), c.chord);
        // Shift+Insert pastes one selection or the other: both are saved and set.
        EXPECT_EQ(fresh.clipboard.saves(), c.chord == shiftInsert ? 2 : 1);
    }
}

TEST_F(TextInsertionPasteTest, NothingIsTouchedWhenThePasteCannotOrNeedNotHappen)
{
    const struct {
        const char* why;
        std::function<void(TextInsertionPasteTest&)> arrange;
        std::string text;
        // An empty text counts as changed, while keys that cannot be sent give unavailable. That
        // is a separate answer, because looking at the field again would not help.
        InsertionOutcome outcome;
    } cases[] = {
        {"an empty text", [](auto&) {}, "", InsertionOutcome::changed},
        {"no synthetic keys", [](auto& t) { t.keys.setAvailable(false); }, "dictated", InsertionOutcome::unavailable},
        {"no V in the layout", [](auto& t) { t.keys.removeKey(PasteKey::v); }, "dictated",
            InsertionOutcome::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fresh<TextInsertionPasteTest> fresh;
        const auto target = fresh.capture();
        // Arranged after the capture, so the target is sound and the obstacle is met by insert
        // alone.
        c.arrange(fresh);
        EXPECT_EQ(fresh.run(target->insert(c.text)), c.outcome);
        EXPECT_EQ(fresh.clipboard.saves(), 0);
        EXPECT_EQ(fresh.clipboard.writes(), 0);
        EXPECT_TRUE(fresh.keys.posted().empty());
        // Unlike a refusal by the checks, these endings leave no log line.
        EXPECT_TRUE(fresh.log.sink().messages().empty());
    }
}

TEST_F(TextInsertionPasteTest, AFieldChangedWhileTheClipboardIsSavedIsNotPastedInto)
{
    const auto target = capture();
    // Fires between the two checks: the first saw "Dear Ann, " with the cursor at 10, the second
    // finds an x typed and the cursor at 11. Without the second check the dictation would land in
    // a text the user is still editing.
    clipboard.onSave([&] { showField("Dear Ann, x", 11, 0); });
    EXPECT_EQ(run(target->insert("dictated")), InsertionOutcome::changed);
    // Since the dictation was not written, the user's copy never left the clipboard and needs no
    // restore.
    EXPECT_EQ(clipboard.writes(), 0);
    EXPECT_EQ(clipboard.contents(Selection::clipboard), kUserCopy);
    EXPECT_EQ(log.sink().messages(),
        std::vector<std::string>{"Insert skipped after reading the clipboard: field "
                                 "content or cursor changed [Mousepad, readable true]"});
}

TEST_F(TextInsertionPasteTest, CancellationEndsThePasteWithItsOwnAnswer)
{
    const auto target = capture();
    {
        SCOPED_TRACE("cancelled before the clipboard was written: not pasted");
        // Spawned directly, because start would run on until the chord had been sent, too late for
        // this case.
        auto task = Task<InsertionOutcome>::spawn(ui, target->insert("dictated"));
        task.cancel(); // seen once the clipboard's forms have been read
        EXPECT_EQ(finish(task), InsertionOutcome::changed);
        // The save had already happened when the cancellation was noticed. It only reads, so
        // stopping there leaves no trace.
        EXPECT_EQ(clipboard.saves(), 1);
        EXPECT_EQ(clipboard.writes(), 0);
        EXPECT_TRUE(keys.posted().empty());
    }
    {
        SCOPED_TRACE("cancelled while confirming: pasted, the dictation stays on the clipboard");
        auto task = start(target->insert("dictated"));
        EXPECT_EQ(keys.posted().size(), 1U);
        task.cancel();
        ui.runUntilIdle();
        ASSERT_TRUE(task.isDone()); // at once, not at the next check
        // Cancelling cannot take back keys already sent, so the answer must not be changed, which
        // would claim that nothing was pasted.
        EXPECT_EQ(task.resultForTesting(), InsertionOutcome::attempted);
        EXPECT_EQ(clipboard.contents(Selection::clipboard).front().bytes, "dictated");
    }
    {
        SCOPED_TRACE("cancelled during the pause before restoring an unreadable field: restored at once");
        // The block above left the dictation on the clipboard, so the user's copy is put back for
        // this one to save and restore.
        clipboard.copyElsewhere(Selection::clipboard, kUserCopy);
        accessibility.field(field).shape.role = FieldRole::terminal;
        // Captured again, because the earlier target still holds the readable field and would try
        // to confirm it.
        const auto unreadable = capture();
        auto task = start(unreadable->insert("dictated"));
        task.cancel();
        ui.runUntilIdle();
        ASSERT_TRUE(task.isDone());
        EXPECT_EQ(task.resultForTesting(), InsertionOutcome::attempted);
        // Cancelling shortens the pause but does not skip the restore.
        EXPECT_EQ(clipboard.contents(Selection::clipboard), kUserCopy);
    }
}

TEST_F(TextInsertionPasteTest, InsertWhenBackWaitsForTheApplicationToReturn)
{
    const auto target = capture();
    keys.onPost([&] { setValue("Dear Ann, dictated"); });
    {
        SCOPED_TRACE("already in front: pasted after the settling pause");
        const auto startedAt = elapsed();
        EXPECT_EQ(run(target->insertWhenBack("dictated", 120s)), InsertionOutcome::verified);
        // 350 ms for the application to settle, then 100 ms to the first check, which already
        // finds the text.
        EXPECT_EQ(elapsed() - startedAt, 350ms + 100ms);
    }
    {
        SCOPED_TRACE("back after a while: pasted at the poll that sees it, after the pause");
        // The paste above left its text in the field, and against the captured "Dear Ann, " that
        // would count as a change and be refused.
        setValue("Dear Ann, ");
        front.bringToFront(kOther, "Firefox");
        const auto startedAt = elapsed();
        auto task = start(target->insertWhenBack("dictated", 120s));
        clock.advance(600ms);
        ui.runUntilIdle();
        front.bringToFront(kEditor);
        EXPECT_EQ(finish(task), InsertionOutcome::verified);
        // Polls come every 250 ms, so a return at 600 ms is seen at 750 ms. The settling pause and
        // the first check follow, 1200 ms in all.
        EXPECT_EQ(elapsed() - startedAt, 750ms + 350ms + 100ms);
    }
    {
        SCOPED_TRACE("never back: changed at the first poll at or after the time-out");
        front.bringToFront(kOther, "Firefox");
        const auto startedAt = elapsed();
        EXPECT_EQ(run(target->insertWhenBack("dictated", 1100ms)), InsertionOutcome::changed);
        // The time-out is looked at only on a poll: at 1000 ms the 1100 ms are not yet over, so
        // the wait ends at 1250 ms.
        EXPECT_EQ(elapsed() - startedAt, 1250ms);
    }
    {
        SCOPED_TRACE("cancelled while waiting: changed at once");
        auto task = start(target->insertWhenBack("dictated", 120s));
        task.cancel();
        ui.runUntilIdle();
        ASSERT_TRUE(task.isDone());
        EXPECT_EQ(task.resultForTesting(), InsertionOutcome::changed);
    }
    // One chord for each of the first two blocks; neither the time-out nor the cancellation sent
    // any.
    EXPECT_EQ(keys.posted().size(), 2U);
}

TEST_F(TextInsertionTest, TheLogNamesAnUnknownApplicationSo)
{
    accessibility.setTrusted(false);
    // Built by hand, because without permission a capture gives no target at all. Process 999 was
    // never brought to the front, so no name is known for it, and with no field or guard the log
    // calls it not readable.
    const auto target = std::make_shared<const TextInsertionTarget>(
        std::make_shared<InsertionDesktop>(InsertionDesktop{accessibility, front, keys, clipboard, clock}), 999,
        std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(run(target->insert("x")), InsertionOutcome::changed);
    EXPECT_EQ(log.sink().messages(),
        std::vector<std::string>{"Insert skipped: no accessibility permission [unknown, readable false]"});
}

} // namespace
} // namespace velmora::testing
