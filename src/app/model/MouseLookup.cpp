// Mouse lookup and the lookup panel: the word under the pointer, the panel's showing,
// resizing and closing, and the manual, shown-text and practice picks.

#include "app/model/MouseLookup.h"

#include "reading/LookupPanelPlacement.h"
#include "reading/PointedWord.h"
#include "reading/TextRecognizer.h"
#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "support/Log.h"
#include "support/Unicode.h"
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <system_error>
#include <typeinfo>
#include <utility>

namespace velmora {

namespace {

constexpr std::string_view kClosedNotice = "指着英文单词按查词快捷键，或在主窗口手动输入。";
constexpr std::string_view kSignInNotice = "请先登录。开发模拟环境不读取屏幕。";
constexpr std::string_view kVoiceBusyNotice = "录音还没结束，请先结束这一段再查词。";
constexpr std::string_view kNoWindowNotice
    = "鼠标下面没有可读取的窗口。请指着英文内容再按一次，或在主窗口“单词随手记”手动输入。";
constexpr std::string_view kReadingNotice = "正在读取鼠标指着的词…";
constexpr std::string_view kPermissionNotice = "这个软件没有把文字开放给墨川读取。可以开启“屏幕录制”，让墨川在本机识别"
                                               "鼠标附近的文字（不上传）；也可以在主窗口“单词随手记”手动输入。";
constexpr std::string_view kUnsafeNotice = "这是密码之类的受保护输入框，墨川不会读取。需要查词请在主窗口手动输入。";
constexpr std::string_view kNothingReadNotice
    = "没读到鼠标下的英文单词，这次没有查词，也不占用次数。请把鼠标放在单词的字母上再按一次。";
constexpr std::string_view kRecognitionUnavailableNotice
    = "本机文字识别没能启动，这次没有查词，也不占用次数。请重新安装墨川；也可以在主窗口“单词随手记”手动输入。";
constexpr std::string_view kPermissionNotNeededNotice
    = "请回到英文内容上，指着单词按查词快捷键。只有读不到文字的软件才需要“屏幕录制”。";
constexpr std::string_view kPermissionGrantedNotice = "屏幕录制已允许。回到英文内容，再指着单词按一次查词快捷键。";
constexpr std::string_view kPermissionRefusedNotice
    = "没有开启屏幕录制，所以读不到这个软件里的文字。可以在系统设置里开启，或在主窗口“单词随手记”手动输入。";
constexpr std::string_view kManualNotice = "手动输入的单词。";
constexpr std::string_view kNotAWordNotice = "这个词查不了，请点一个英文单词。";
constexpr std::string_view kPracticeMissNotice
    = "在墨川窗口里，只能查“单词随手记 › 试一试”里的英文。请指着那段英文里的单词再按一次。";
constexpr std::string_view kPracticeNotice = "试一试里的词，不占用次数。";

PointF pointF(Point point)
{
    return PointF{point.x, point.y};
}

RectF rectF(const Rect& rect)
{
    return RectF{{rect.x, rect.y}, {rect.width, rect.height}};
}

Rect rect(const RectF& rect)
{
    return Rect{rect.minX(), rect.minY(), rect.width(), rect.height()};
}

// The type of an error as the log names it.
std::string typeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A status
    // other than 0 falls back to the raw name.
    std::unique_ptr<char, decltype(&std::free)> demangled{
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free};
    return status == 0 && demangled ? std::string{demangled.get()} : std::string{type.name()};
}

// "Nothing read: <type> <category> <code>": an error with a system error code names its
// category and value; our own errors name "velmora" and their kind's number.
std::string nothingReadLine(const std::exception_ptr& error)
{
    std::string type = "unknown";
    std::string category = "velmora";
    long code = 0;
    try {
        // `error` must not be null. The system_error handler stands before the std::exception one,
        // which would otherwise catch it and lose category and code. A system_error of value 5 in
        // the generic category ends the line in "generic 5".
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        type = typeName(typeid(failure));
        category = failure.code().category().name();
        code = failure.code().value();
    } catch (const MouseWordError& failure) {
        type = typeName(typeid(failure));
        code = static_cast<long>(failure.kind());
    } catch (const std::exception& failure) {
        type = typeName(typeid(failure));
    } catch (...) {
    }
    return "Nothing read: " + type + " " + category + " " + std::to_string(code);
}

} // namespace

// The texts are fixed except for fromReader, whose text travels in the pick itself because the
// reader supplies it with each reading.
std::string pickNoticeText(const LookupPick& pick)
{
    switch (pick.notice) {
    case PickNotice::first:
        return "指着英文单词按查词快捷键，就会自动查。";
    case PickNotice::closed:
        return std::string{kClosedNotice};
    case PickNotice::signIn:
        return std::string{kSignInNotice};
    case PickNotice::voiceBusy:
        return std::string{kVoiceBusyNotice};
    case PickNotice::noWindow:
        return std::string{kNoWindowNotice};
    case PickNotice::reading:
        return std::string{kReadingNotice};
    case PickNotice::permission:
        return std::string{kPermissionNotice};
    case PickNotice::unsafeTarget:
        return std::string{kUnsafeNotice};
    case PickNotice::nothingRead:
        return std::string{kNothingReadNotice};
    case PickNotice::recognitionUnavailable:
        return std::string{kRecognitionUnavailableNotice};
    case PickNotice::permissionNotNeeded:
        return std::string{kPermissionNotNeededNotice};
    case PickNotice::permissionGranted:
        return std::string{kPermissionGrantedNotice};
    case PickNotice::permissionRefused:
        return std::string{kPermissionRefusedNotice};
    case PickNotice::manual:
        return std::string{kManualNotice};
    case PickNotice::notAWord:
        return std::string{kNotAWordNotice};
    case PickNotice::practiceMiss:
        return std::string{kPracticeMissNotice};
    case PickNotice::practice:
        return std::string{kPracticeNotice};
    case PickNotice::fromReader:
        return pick.readerNote;
    }
    return {};
}

// Done in two steps because the overlay and the callbacks need a weak pointer to the finished
// object, which does not exist while the constructor runs. The callbacks hold it weakly, so the
// lookup coordinator does not keep this object alive.
std::shared_ptr<MouseLookup> MouseLookup::create(ChangeSignal& changed, Collaborators collaborators,
    const Published<std::optional<ConsumerAccountSnapshot>>& snapshot, const Published<bool>& demoMode,
    const Generation& accountGeneration, MouseLookupHooks hooks)
{
    auto self = std::shared_ptr<MouseLookup>{
        new MouseLookup{changed, std::move(collaborators), snapshot, demoMode, accountGeneration, std::move(hooks)}};
    const std::weak_ptr<MouseLookup> weak = self;
    if (self->m_c.makeOverlay)
        self->m_overlay = self->m_c.makeOverlay(weak);
    // A new result replaces the word being spoken, so its speech ends here.
    self->m_c.lookup->onResult = [weak](const LookupResult&, const std::string&) {
        if (auto lookup = weak.lock())
            lookup->stopSpeech();
    };
    // Every lookup that reached the service used some of the allowance: show what is left.
    self->m_c.lookup->onCompletion = [weak] {
        if (auto lookup = weak.lock(); lookup && lookup->m_hooks.lookupCharged)
            lookup->m_hooks.lookupCharged();
    };
    return self;
}

MouseLookup::MouseLookup(ChangeSignal& changed, Collaborators collaborators,
    const Published<std::optional<ConsumerAccountSnapshot>>& snapshot, const Published<bool>& demoMode,
    const Generation& accountGeneration, MouseLookupHooks hooks)
    : m_c(std::move(collaborators)), m_snapshot(snapshot), m_demoMode(demoMode), m_accountGeneration(accountGeneration),
      m_hooks(std::move(hooks)), m_pick(changed)
{
}

// Both coroutines hold this object only weakly and would find it gone; cancelling spares them the
// rest of their wait.
MouseLookup::~MouseLookup()
{
    m_read.cancel();
    m_practiceWindow.cancel();
}

// A demo account does not count, so the shortcut stops at the sign-in notice before any window is
// looked up.
bool MouseLookup::signedIn() const
{
    return m_snapshot.get().has_value() && !m_demoMode.get();
}

void MouseLookup::stopSpeech()
{
    if (m_c.speech)
        m_c.speech->stop();
}

// Changes the notice and leaves the word and context alone. The new id makes the pick differ even
// when the same notice is given twice in a row.
void MouseLookup::tell(PickNotice notice)
{
    m_pick.modify([&](LookupPick& pick) {
        pick.id = randomUuid();
        pick.notice = notice;
    });
}

// Placement happens only while the panel is hidden; a visible one stays where it is and only its
// showing and pointer watching are renewed.
void MouseLookup::showPanel()
{
    const auto& overlay = m_overlay;
    if (!overlay)
        return;
    if (!overlay->isVisible()) {
        // An unknown pointer position counts as 0, 0, and an unknown visible area as the panel's
        // own frame, so the placement has values to work with in each case.
        const auto pointer = overlay->pointerLocation().value_or(Point{});
        const auto visible = rectF(overlay->visibleFrame(pointer).value_or(overlay->frame()));
        // The height last kept by panelReport. The origin is worked out from this wanted height,
        // while the frame gets it clamped to the visible area.
        const auto wanted = overlay->height();
        const auto origin = LookupPanelPlacement::origin(pointF(pointer), visible, wanted);
        const auto height = LookupPanelPlacement::clampedHeight(wanted, visible);
        overlay->setFrame(Rect{origin.x, origin.y, LookupPanelPlacement::width, height}, false);
        overlay->setEntered(false);
    }
    overlay->showWithoutActivating();
    overlay->startWatchingPointer();
}

// Entry point of the shortcut. After the early refusals it goes one of two ways: for the own
// window it waits for the page to answer with practicePick, for another window it starts
// readUnderPointer, which fills the pick and shows the panel.
void MouseLookup::lookupAtMouse()
{
    logHop(LogCategory::lookup, "Hop lookup shortcut");
    // Comes first so that a read still running from an earlier press turns stale before anything
    // new is put in the pick.
    close();
    if (!signedIn()) {
        tell(PickNotice::signIn);
        showPanel();
        return;
    }
    if (m_c.voice->busy()) {
        tell(PickNotice::voiceBusy);
        showPanel();
        return;
    }
    // The panel's page (its own web process, seconds on a slow machine) starts before
    // anything else: the search for the pointed window below takes tens of milliseconds.
    if (m_overlay)
        m_overlay->prewarm();
    const auto reader = m_c.mouseWords;
    const auto target = reader ? reader->current() : std::nullopt;
    if (!target) {
        m_hooks.reportReadIssue(ConsumerLookupReadIssue::noTarget);
        tell(PickNotice::noWindow);
        showPanel();
        return;
    }
    // The own window is not read by the reader; the panel stays hidden until either the page's
    // answer or the end of the wait shows it.
    if (target->isOwnWindow()) {
        // The main window's page answers with the word under the pointer in its practice
        // box; when it does not within the window, the user is told why nothing happened.
        const auto id = randomUuid();
        // The id is published before the timer starts. practicePick and practiceMiss both empty
        // it, so whichever comes first wins and the other finds no match. A timer left from an
        // earlier press carries an old id and does nothing.
        m_pick.modify([&](LookupPick& pick) {
            pick.id = randomUuid();
            pick.practiceID = id;
        });
        m_practiceWindow = Task<void>::spawn(m_c.ui, runPracticeWindow(weak_from_this(), m_c.monotonic, id));
        return;
    }
    // The panel shows once the word is read: over the target window it would be read with it,
    // since a window's pixels under another one are the other one's without a compositor.
    m_pick.modify([&](LookupPick& pick) {
        pick.id = randomUuid();
        pick.notice = PickNotice::reading;
        pick.reading = true;
    });
    // Both generations are taken now, at the key press. After the read they show whether the
    // lookup was closed or replaced, or the account changed, while it ran.
    m_read = Task<void>::spawn(m_c.ui,
        readUnderPointer(weak_from_this(), reader, *target, m_generation.current(), m_accountGeneration.current()));
    // What the first lookup would otherwise make one after the other (the recognition
    // engine when the picture is read, the panel's page when it shows) starts beside the
    // read. Not at start: both cost memory that many sessions never use.
    reader->prewarm();
}

// Only the weak pointer is held during the sleep, so the wait does not prolong the object's life.
Awaitable<void> MouseLookup::runPracticeWindow(std::weak_ptr<MouseLookup> weak, MonotonicClock* clock, std::string id)
{
    co_await clock->sleep(kPracticePickWindow);
    if (auto self = weak.lock())
        self->practiceMiss(id);
}

// The arguments are taken by value because the coroutine outlives the call that starts it. The
// shared reader stays alive for the read, while the lookup itself may go away meanwhile.
Awaitable<void> MouseLookup::readUnderPointer(std::weak_ptr<MouseLookup> weak, std::shared_ptr<MouseWordReading> reader,
    MouseWordTarget target, Generation::Id lookupGeneration, Generation::Id account)
{
    if (weak.expired())
        co_return;
    std::optional<PointedReading> reading;
    std::exception_ptr failure;
    try {
        reading = co_await reader->read(target);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto self = weak.lock();
    // Cancelling can come too late for a read that has already ended, so the generations are
    // compared as well. Without that, a slow read could overwrite the word of a newer query or
    // show a word to a different account.
    if (!self || isCancellation(failure) || !self->m_generation.isCurrent(lookupGeneration)
        || !self->m_accountGeneration.isCurrent(account))
        co_return;
    // Either a reading or an exception is present here, so applyReadFailure gets a real error to
    // rethrow.
    if (reading)
        self->applyReading(*reading);
    else
        self->applyReadFailure(failure);
    // Shown only after the pick is filled, so the panel opens with the result or the reason for
    // the failure.
    self->showPanel();
}

// A reading is either one word, which is looked up at once, or a text to choose from, which is
// only displayed and starts no lookup here.
void MouseLookup::applyReading(const PointedReading& reading)
{
    if (reading.isWord()) {
        const auto& word = reading.word();
        m_pick.modify([&](LookupPick& pick) {
            pick.reading = false;
            pick.word = word.word;
            pick.context = word.context;
            // -1 stands for a word whose place in the context is not known.
            pick.index = word.index ? static_cast<int>(*word.index) : -1;
            pick.choose = false;
            pick.id = randomUuid();
            pick.notice = PickNotice::fromReader;
            pick.readerNote = word.source;
        });
        m_c.lookup->query(word.word, word.context, LookupCoordinator::Regenerate::no);
        return;
    }
    const auto& choice = reading.choice();
    m_pick.modify([&](LookupPick& pick) {
        pick.reading = false;
        pick.word = std::string{};
        pick.context = choice.text;
        pick.index = -1;
        // Marks the context as text to pick from; the word is left empty and the index is -1
        // because nothing has been chosen yet.
        pick.choose = true;
        pick.id = randomUuid();
        pick.notice = PickNotice::fromReader;
        pick.readerNote = choice.note;
    });
    m_hooks.reportReadIssue(ConsumerLookupReadIssue::choiceShown);
}

// Sorts the failure into three outcomes: permission missing, protected target, and everything
// else. Only the last is logged. Each one ends the reading state, which would otherwise stay on.
void MouseLookup::applyReadFailure(const std::exception_ptr& error)
{
    std::optional<MouseWordError::Kind> kind;
    bool recognitionUnavailable = false;
    try {
        std::rethrow_exception(error);
    } catch (const MouseWordError& failure) {
        kind = failure.kind();
    } catch (const RecognitionUnavailableError&) {
        recognitionUnavailable = true;
    } catch (...) {
    }
    // For an error of another type `kind` is empty, and an empty optional equals no kind, so such
    // errors fall through to the last branch.
    if (kind == MouseWordError::Kind::permission) {
        m_pick.modify([&](LookupPick& pick) {
            pick.id = randomUuid();
            // requestScreenPermission asks the system only while this is set.
            pick.needsScreenPermission = true;
            pick.notice = PickNotice::permission;
            pick.reading = false;
        });
        m_hooks.reportPermissionBlock(ConsumerPermissionBlock::screenCapture);
    } else if (kind == MouseWordError::Kind::unsafeTarget) {
        m_pick.modify([&](LookupPick& pick) {
            pick.id = randomUuid();
            pick.notice = PickNotice::unsafeTarget;
            pick.reading = false;
        });
        m_hooks.reportReadIssue(ConsumerLookupReadIssue::unsafeTarget);
    } else {
        // Pointing again would not help when the recogniser cannot start: say what will.
        logDefault(LogCategory::lookup, nothingReadLine(error));
        m_pick.modify([&](LookupPick& pick) {
            pick.id = randomUuid();
            pick.notice = recognitionUnavailable ? PickNotice::recognitionUnavailable : PickNotice::nothingRead;
            pick.reading = false;
        });
        m_hooks.reportReadIssue(ConsumerLookupReadIssue::noText);
    }
}

// Ends the running read, the shown result and the speech, then hides the panel and resets the
// pick. lookupAtMouse and requestScreenPermission also use it as their clean start.
void MouseLookup::close()
{
    // The cancel below may miss a read that has ended but not resumed yet; the new generation
    // makes that one drop its result.
    m_generation.next();
    m_read.cancel();
    m_read = Task<void>{};
    m_c.lookup->clearPresentation();
    stopSpeech();
    if (m_c.mouseWords)
        m_c.mouseWords->prewarmRereading();
    if (m_overlay) {
        m_overlay->stopWatchingPointer();
        m_overlay->hide();
        m_overlay->setEntered(false);
    }
    // A practice pick outlives a close: the main page may still answer it.
    m_pick.modify([](LookupPick& pick) {
        // The pick is built anew, so fields not named here, such as the word and the permission
        // flag, return to their defaults. The practice id is moved out before the old pick is
        // overwritten.
        pick = LookupPick{.notice = PickNotice::closed, .practiceID = std::move(pick.practiceID)};
    });
}

// Takes the height the panel's content needs. Zero, negative, infinite and NaN values are ignored,
// since no usable frame could come from them.
void MouseLookup::panelReport(double height)
{
    const auto& overlay = m_overlay;
    if (!overlay || !std::isfinite(height) || height <= 0)
        return;
    overlay->setHeight(height);
    if (!overlay->isVisible())
        return; // kept for the next showing
    // The resize starts from the current frame, not from the pointer as a first showing does, and
    // is limited to the visible area around the pointer.
    const auto current = overlay->frame();
    const auto pointer = overlay->pointerLocation().value_or(Point{});
    const auto visible = rectF(overlay->visibleFrame(pointer).value_or(current));
    const auto resized = rect(LookupPanelPlacement::resized(rectF(current), height, visible));
    // An unchanged frame is not set again, so repeated reports of one height cause no further
    // resizing.
    if (resized != current)
        overlay->setFrame(resized, true);
}

void MouseLookup::requestScreenPermission()
{
    // Without a read that was blocked for lack of permission there is no reason to ask the system;
    // only the notice changes.
    if (!m_pick->needsScreenPermission) {
        m_pick.modify([](LookupPick& pick) { pick.notice = PickNotice::permissionNotNeeded; });
        return;
    }
    // Must follow the test above, because closing resets the flag it reads. It also takes the
    // panel off the screen before the permission request.
    close();
    // X11 has no screen-reading permission: without a reader there is nothing to refuse.
    const bool granted = m_c.mouseWords ? m_c.mouseWords->requestScreenPermission() : true;
    m_pick.modify([&](LookupPick& pick) {
        pick.id = randomUuid();
        // After a refusal the flag stays set, so the user can ask again from the panel.
        pick.needsScreenPermission = !granted;
        pick.notice = granted ? PickNotice::permissionGranted : PickNotice::permissionRefused;
    });
    showPanel();
}

// Stops a running read as close does, but leaves the panel as it is, visible or hidden.
// lookupWordInShown ends here too, so its picks carry the manual notice.
void MouseLookup::query(const std::string& word, const std::string& context, int index)
{
    m_generation.next();
    m_read.cancel();
    m_read = Task<void>{};
    m_c.lookup->clearPresentation();
    stopSpeech();

    // The cancelled read will never end the reading state itself.
    m_pick.modify([&](LookupPick& pick) {
        pick.reading = false;
        pick.word = trimWhiteSpace(word);
        pick.context = context;
        pick.index = index;
        pick.choose = false;
        pick.id = randomUuid();
        pick.notice = PickNotice::manual;
    });
    // Uses the word from the pick, which has been trimmed, so the panel and the lookup work with
    // the same text.
    m_c.lookup->query(m_pick->word, context, LookupCoordinator::Regenerate::no);
}

// Looks up the word at `index` in a text already on display. Only an account is required, so
// unlike the shortcut it also works in demo mode.
void MouseLookup::lookupWordInShown(const std::string& text, std::int64_t index)
{
    if (!m_snapshot.get() || index < 0)
        return;
    // `index` counts UTF-16 units, not bytes: "é go" has 4 units, so 3 is the last index accepted,
    // although the text takes 5 bytes in UTF-8.
    const auto units = toUtf16(text);
    // The cast is sound only because negative values were turned away above; -1 would become a
    // huge number. An index past the end or an overlong text is ignored without a notice.
    if (static_cast<std::uint64_t>(index) >= units.size() || hasMoreGraphemesThan(units, kMaxShownTextCharacters))
        return;
    const auto found = PointedWord::extract(text, index, TextEdge::complete, TextEdge::complete);
    if (!found) {
        tell(PickNotice::notAWord);
        return;
    }
    // The index handed on is the word's offset inside the extracted context, not the one in the
    // full text.
    query(found->word, found->context, static_cast<int>(found->offsetInContext));
}

// Ends the wait for the page's answer. The id is emptied with the notice, so an answer arriving
// later is refused by practicePick.
void MouseLookup::practiceMiss(const std::string& id)
{
    // An empty identifier never names a pick: with none pending the field is empty too.
    if (id.empty() || m_pick->practiceID != id)
        return;
    m_pick.modify([](LookupPick& pick) {
        pick.practiceID = std::string{};
        pick.id = randomUuid();
        pick.notice = PickNotice::practiceMiss;
    });
    showPanel();
}

// The page's answer to a shortcut pressed over the own window. It counts once, only for the
// pending id and only while an account is present; a late, repeated or foreign answer changes
// nothing.
void MouseLookup::practicePick(const std::string& id, const std::string& word, const std::string& sentence, int index)
{
    if (id.empty() || m_pick->practiceID != id || !m_snapshot.get())
        return;
    m_pick.modify([&](LookupPick& pick) {
        // Emptying the id also disarms the timer: when it runs out, practiceMiss finds no match
        // and leaves this word in place.
        pick.practiceID = std::string{};
        pick.word = word;
        pick.context = sentence;
        pick.index = index;
        pick.choose = false;
        pick.id = randomUuid();
        pick.notice = PickNotice::practice;
    });
    m_c.lookup->query(word, sentence, LookupCoordinator::Regenerate::no);
    showPanel();
}

} // namespace velmora
