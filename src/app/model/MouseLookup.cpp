// Mouse lookup and the lookup panel: the word under the pointer, the panel's showing,
// resizing and closing, and the manual, shown-text and practice picks.

#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "app/model/AppModel.h"
#include "reading/LookupPanelPlacement.h"
#include "reading/PointedWord.h"
#include "reading/TextRecognizer.h"
#include "runtime/Cancelled.h"
#include "support/Digest.h"
#include "support/Log.h"
#include "support/Unicode.h"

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

void AppModel::installLookupCallbacks()
{
    const std::weak_ptr<AppModel> weak = weak_from_this();
    // What the lookup shortcut does, unless the application hands in handlers of its own.
    m_shortcutHandlers.lookup = [weak] {
        if (auto self = weak.lock())
            self->lookupAtMouse();
    };
    m_lookup->onResult = [weak](const LookupResult&, const std::string&) {
        if (auto self = weak.lock())
            self->stopLookupSpeech();
    };
    // Every lookup that reached the service used some of the allowance: show what is left.
    m_lookup->onCompletion = [weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        auto refresh = [weak]() -> Awaitable<void> {
            if (const auto model = weak.lock())
                co_await model->refreshAccount();
        };
        (void)Task<void>::spawnCallable(self->m_services.ui, std::move(refresh));
    };
}

void AppModel::stopLookupSpeech()
{
    m_speech->stop();
}

void AppModel::showLookupPanel()
{
    const auto& overlay = m_lookupOverlay;
    if (!overlay)
        return;
    if (!overlay->isVisible()) {
        const auto pointer = overlay->pointerLocation().value_or(Point{});
        const auto visible = rectF(overlay->visibleFrame(pointer).value_or(overlay->frame()));
        const auto wanted = overlay->height();
        const auto origin = LookupPanelPlacement::origin(pointF(pointer), visible, wanted);
        const auto height = LookupPanelPlacement::clampedHeight(wanted, visible);
        overlay->setFrame(Rect{origin.x, origin.y, LookupPanelPlacement::width, height}, false);
        overlay->setEntered(false);
    }
    overlay->showWithoutActivating();
    overlay->startWatchingPointer();
}

void AppModel::lookupAtMouse()
{
    logHop(LogCategory::lookup, "Hop lookup shortcut");
    closeMouseLookup();
    pickID = randomUuid();
    if (!snapshot.get() || demoMode) {
        pickNotice = std::string{kSignInNotice};
        showLookupPanel();
        return;
    }
    if (m_voice->busy()) {
        pickNotice = std::string{kVoiceBusyNotice};
        showLookupPanel();
        return;
    }
    const auto reader = m_services.mouseWords;
    const auto target = reader ? reader->current() : std::nullopt;
    if (!target) {
        reportLookupReadIssue(ConsumerLookupReadIssue::noTarget);
        pickNotice = std::string{kNoWindowNotice};
        showLookupPanel();
        return;
    }
    if (target->isOwnWindow()) {
        // The main window's page answers with the word under the pointer in its practice
        // box; when it does not within the window, the user is told why nothing happened.
        const auto id = randomUuid();
        practicePickID = id;
        auto timer = [weak = weak_from_this(), clock = m_services.monotonic, id]() -> Awaitable<void> {
            co_await clock->sleep(kPracticePickWindow);
            if (auto self = weak.lock())
                self->practiceMiss(id);
        };
        (void)Task<void>::spawnCallable(m_services.ui, std::move(timer));
        return;
    }
    // The panel shows once the word is read: over the target window it would be read with it,
    // since a window's pixels under another one are the other one's without a compositor.
    pickNotice = std::string{kReadingNotice};
    lookupReading = true;
    m_mouseLookupOperation = Task<void>::spawn(m_services.ui,
        readUnderPointer(
            weak_from_this(), reader, *target, mouseLookupGeneration.current(), accountGeneration.current()));
    // What the first lookup would otherwise make one after the other (the recognition
    // engine when the picture is read, the panel's page when it shows) starts now, beside
    // the read. Not at start: both cost memory that many sessions never use.
    reader->prewarm();
    if (m_lookupOverlay)
        m_lookupOverlay->prewarm();
}

Awaitable<void> AppModel::readUnderPointer(std::weak_ptr<AppModel> weak, std::shared_ptr<MouseWordReading> reader,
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
    if (!self || isCancellation(failure) || !self->mouseLookupGeneration.isCurrent(lookupGeneration)
        || !self->accountGeneration.isCurrent(account))
        co_return;
    if (reading)
        self->applyReading(*reading);
    else
        self->applyReadFailure(failure);
    self->showLookupPanel();
}

void AppModel::applyReading(const PointedReading& reading)
{
    if (reading.isWord()) {
        const auto& word = reading.word();
        lookupReading = false;
        pickedWord = word.word;
        pickedContext = word.context;
        pickedIndex = word.index ? static_cast<int>(*word.index) : -1;
        pickChoose = false;
        pickID = randomUuid();
        pickNotice = word.source;
        m_lookup->query(word.word, word.context, LookupCoordinator::Regenerate::no);
        return;
    }
    const auto& choice = reading.choice();
    lookupReading = false;
    pickedWord = std::string{};
    pickedContext = choice.text;
    pickedIndex = -1;
    pickChoose = true;
    pickID = randomUuid();
    pickNotice = choice.note;
    reportLookupReadIssue(ConsumerLookupReadIssue::choiceShown);
}

void AppModel::applyReadFailure(const std::exception_ptr& error)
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
    pickID = randomUuid();
    if (kind == MouseWordError::Kind::permission) {
        needsLookupScreenPermission = true;
        pickNotice = std::string{kPermissionNotice};
        lookupReading = false;
        reportPermissionBlock(ConsumerPermissionBlock::screenCapture);
    } else if (kind == MouseWordError::Kind::unsafeTarget) {
        pickNotice = std::string{kUnsafeNotice};
        lookupReading = false;
        reportLookupReadIssue(ConsumerLookupReadIssue::unsafeTarget);
    } else {
        // Pointing again would not help when the recogniser cannot start: say what will.
        logDefault(LogCategory::lookup, nothingReadLine(error));
        pickNotice = std::string{recognitionUnavailable ? kRecognitionUnavailableNotice : kNothingReadNotice};
        lookupReading = false;
        reportLookupReadIssue(ConsumerLookupReadIssue::noText);
    }
}

void AppModel::closeMouseLookup()
{
    mouseLookupGeneration.next();
    m_mouseLookupOperation.cancel();
    m_mouseLookupOperation = Task<void>{};
    m_lookup->clearPresentation();
    stopLookupSpeech();
    if (m_lookupOverlay) {
        m_lookupOverlay->stopWatchingPointer();
        m_lookupOverlay->hide();
        m_lookupOverlay->setEntered(false);
    }
    lookupReading = false;
    pickedWord = std::string{};
    pickedContext = std::string{};
    pickID = std::string{};
    pickedIndex = -1;
    pickChoose = false;
    needsLookupScreenPermission = false;
    pickNotice = std::string{kClosedNotice};
}

void AppModel::lookupPanelReport(double height)
{
    const auto& overlay = m_lookupOverlay;
    if (!overlay || !std::isfinite(height) || height <= 0)
        return;
    overlay->setHeight(height);
    if (!overlay->isVisible())
        return; // kept for the next showing
    const auto current = overlay->frame();
    const auto pointer = overlay->pointerLocation().value_or(Point{});
    const auto visible = rectF(overlay->visibleFrame(pointer).value_or(current));
    const auto resized = rect(LookupPanelPlacement::resized(rectF(current), height, visible));
    if (resized != current)
        overlay->setFrame(resized, true);
}

void AppModel::requestLookupScreenPermission()
{
    if (!needsLookupScreenPermission) {
        pickNotice = std::string{kPermissionNotNeededNotice};
        return;
    }
    closeMouseLookup();
    // X11 has no screen-reading permission: without a reader there is nothing to refuse.
    const bool granted = m_services.mouseWords ? m_services.mouseWords->requestScreenPermission() : true;
    pickID = randomUuid();
    needsLookupScreenPermission = !granted;
    pickNotice = std::string{granted ? kPermissionGrantedNotice : kPermissionRefusedNotice};
    showLookupPanel();
}

void AppModel::queryLookup(const std::string& word, const std::string& context, int index)
{
    mouseLookupGeneration.next();
    m_mouseLookupOperation.cancel();
    m_mouseLookupOperation = Task<void>{};
    // The cancelled read will never end the reading state itself.
    lookupReading = false;
    m_lookup->clearPresentation();
    stopLookupSpeech();

    pickedWord = trimWhiteSpace(word);
    pickedContext = context;
    pickedIndex = index;
    pickChoose = false;
    pickID = randomUuid();
    pickNotice = std::string{kManualNotice};
    m_lookup->query(pickedWord.get(), context, LookupCoordinator::Regenerate::no);
}

void AppModel::lookupWordInShown(const std::string& text, std::int64_t index)
{
    if (!snapshot.get() || index < 0)
        return;
    const auto units = toUtf16(text);
    if (static_cast<std::uint64_t>(index) >= units.size() || hasMoreGraphemesThan(units, kMaxShownTextCharacters))
        return;
    const auto found = PointedWord::extract(text, index, TextEdge::complete, TextEdge::complete);
    if (!found) {
        pickNotice = std::string{kNotAWordNotice};
        pickID = randomUuid();
        return;
    }
    queryLookup(found->word, found->context, static_cast<int>(found->offsetInContext));
}

void AppModel::practiceMiss(const std::string& id)
{
    // An empty identifier never names a pick: with none pending the field is empty too.
    if (id.empty() || practicePickID.get() != id)
        return;
    practicePickID = std::string{};
    pickID = randomUuid();
    pickNotice = std::string{kPracticeMissNotice};
    showLookupPanel();
}

void AppModel::practicePick(const std::string& id, const std::string& word, const std::string& sentence, int index)
{
    if (id.empty() || practicePickID.get() != id || !snapshot.get())
        return;
    practicePickID = std::string{};
    pickedWord = word;
    pickedContext = sentence;
    pickedIndex = index;
    pickChoose = false;
    pickID = randomUuid();
    pickNotice = std::string{kPracticeNotice};
    m_lookup->query(word, sentence, LookupCoordinator::Regenerate::no);
    showLookupPanel();
}

} // namespace velmora
