/*
 * Ties the voice session to the recording bar's view and window. Subscriptions made in `install`
 * bring in phases, levels and tooltip values; a new phase sets the view's look, then confirms or
 * hides the window, except that the thinking word may play its ending first. Two fields settle
 * whether that ending may hide the bar: `m_finishingWord` says a finish is pending,
 * `m_hideGeneration` tells whether the bar has been shown or confirmed since it began.
 */
#include "app/overlays/RecordingBar.h"

#include <chrono>
#include <utility>

namespace velmora {

namespace {

using Phase = VoiceCoordinator::Phase;

Duration seconds(double value)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>{value});
}

} // namespace

std::shared_ptr<RecordingBar> RecordingBar::create(std::shared_ptr<VoiceCoordinator> voice,
    const Published<float>* level, std::shared_ptr<RecordingBarPanel> panel,
    std::shared_ptr<const ScreenLayout> screens, AnimationEnvironment environment, double scale)
{
    // The constructor is private, so `make_shared` could not call it; `install` waits for the
    // shared_ptr because `weak_from_this` is empty inside a constructor.
    auto bar = std::shared_ptr<RecordingBar>{
        new RecordingBar{std::move(voice), std::move(panel), std::move(screens), std::move(environment), scale}};
    bar->install(level);
    return bar;
}

// The view is built from `m_environment`, not from the parameter, which has been moved from by
// then; this relies on `m_environment` being declared before `m_bar`.
RecordingBar::RecordingBar(std::shared_ptr<VoiceCoordinator> voice, std::shared_ptr<RecordingBarPanel> panel,
    std::shared_ptr<const ScreenLayout> screens, AnimationEnvironment environment, double scale)
    : m_voice(std::move(voice)), m_panel(std::move(panel)), m_screens(std::move(screens)),
      m_environment(std::move(environment)), m_bar(std::make_shared<RecordingBarView>(m_environment, scale))
{
}

RecordingBar::~RecordingBar() = default;

void RecordingBar::install(const Published<float>* level)
{
    const std::weak_ptr<RecordingBar> weak = weak_from_this();
    m_panel->setView(m_bar);
    // Captures the coordinator rather than the bar: the bar owns the view, so a strong capture of
    // the bar here would keep both alive for good.
    m_bar->onCancel = [voice = m_voice] { voice->cancel(VoiceCoordinator::Force::no); };
    m_prewarm = Task<void>::spawn(m_environment.ui, prewarmLater(weak, *m_environment.clock));

    const auto& phase = m_voice->phase();
    m_voiceSubscriptions.push_back(phase.subscribe([weak](const Phase& value) {
        if (auto self = weak.lock())
            self->phaseChanged(value);
    }));

    if (level) {
        // Levels come with every buffer of audio, even an unchanged one: each tells the
        // window that a buffer came, so that it draws in that turn rather than waking for
        // frames of its own; only one that moves the bars needs a frame for itself.
        m_levelSubscription = level->subscribe([weak](const float& value) {
            if (auto self = weak.lock())
                self->m_panel->audioArrived(self->m_bar->setLevel(value));
        });
    }

    const auto tooltipChanged = [weak](const auto&) {
        if (auto self = weak.lock())
            self->updateTooltip();
    };
    m_voiceSubscriptions.push_back(phase.subscribe(tooltipChanged));
    m_voiceSubscriptions.push_back(m_voice->elapsedSeconds().subscribe(tooltipChanged));
    m_voiceSubscriptions.push_back(m_voice->notice().subscribe(tooltipChanged));
}

std::string RecordingBar::tooltip(
    Phase phase, std::int64_t elapsedSeconds, const std::string& notice, const std::string& hint)
{
    if (phase == Phase::recording)
        return "正在录音 · " + std::to_string(elapsedSeconds) + " 秒 · " + hint;
    return notice;
}

void RecordingBar::updateTooltip()
{
    m_panel->setTooltip(
        tooltip(m_voice->phase(), m_voice->elapsedSeconds(), m_voice->notice(), m_voice->recordingHint));
}

Awaitable<void> RecordingBar::prewarmLater(std::weak_ptr<RecordingBar> weak, MonotonicClock& clock)
{
    co_await clock.sleep(seconds(kPrewarmDelay));
    // Locked after the sleep, so the wait itself does not keep the bar alive.
    const auto self = weak.lock();
    if (!self || self->m_voice->busy())
        co_return;
    self->m_panel->prewarm();
}

std::optional<Rect> RecordingBar::placement(const ScreenLayout& screens)
{
    const auto all = screens.screens();
    if (all.empty())
        return std::nullopt;
    // The first monitor stands in when the pointer is unknown or lies in none of the frames. For a
    // 164 × 48 bar on a 1920 × 1040 work area at the origin, x is 960 − 82 = 878 and y is 1040 −
    // 30 − 48 = 962.
    const ScreenArea* chosen = &all.front();
    if (const auto pointer = screens.pointer()) {
        for (const auto& screen : all) {
            if (screen.frame.contains(*pointer)) {
                chosen = &screen;
                break;
            }
        }
    }
    const auto& area = chosen->visibleFrame;
    const auto size = RecordingBarView::kSize;
    return Rect{area.midX() - size.width / 2, area.maxY() - kBottomMargin - size.height, size.width, size.height};
}

void RecordingBar::place()
{
    if (const auto frame = placement(*m_screens))
        m_panel->setFrame(*frame);
}

// `stop` must come before `start`, which does nothing on a running view. With the flag lowered, a
// finish completion still pending returns without hiding the fresh bar.
void RecordingBar::showNow()
{
    m_finishingWord = false;
    ++m_hideGeneration;
    m_bar->stop();
    m_bar->update(false, false, true);
    place();
    m_bar->start();
    m_panel->show();
    m_panel->viewChanged();
    m_panel->displayNow();
}

void RecordingBar::hide()
{
    m_finishingWord = false;
    m_panel->hide();
    m_bar->stop();
    m_panel->viewChanged();
}

void RecordingBar::phaseChanged(Phase phase)
{
    // Repeated values are not news; the subscription tells the current phase at once.
    if (m_deliveredPhase == phase)
        return;
    const bool first = !m_deliveredPhase;
    m_deliveredPhase = phase;
    if (first && phase == Phase::idle)
        return;

    // Needed for `completed`: straight from processing, the word has not had its ending yet; from
    // confirming, the ending has already been started.
    const auto previous = m_lastPhase;
    m_lastPhase = phase;
    const bool thinking = phase == Phase::processing || phase == Phase::confirming;
    switch (phase) {
    case Phase::processing:
        m_processingSince = m_environment.now();
        m_bar->particles()->begin(m_times.expected());
        break;
    case Phase::confirming:
        finishWord();
        break;
    case Phase::completed:
        if (previous == Phase::processing)
            finishWord();
        if (m_finishingWord) {
            m_panel->viewChanged();
            return; // the finish completion decides
        }
        break;
    default:
        break;
    }
    m_bar->update(thinking, phase == Phase::recording, !thinking);
    m_panel->viewChanged();
    if (isBusy(phase))
        confirmShown();
    else
        hide();
}

void RecordingBar::confirmShown()
{
    // Raised even when the window is already up, so that an older finish can tell that a newer
    // busy phase has taken the bar over.
    ++m_hideGeneration;
    if (m_panel->isVisible())
        return;
    place();
    m_bar->start();
    m_panel->show();
    m_panel->viewChanged();
    // Drawn and logged on the next turn, once the window has been mapped.
    asio::post(m_environment.ui, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->m_panel->displayNow();
            self->m_voice->shownOverlay();
        }
    });
}

void RecordingBar::finishWord()
{
    if (m_finishingWord)
        return;
    if (m_processingSince) {
        // Measures processing up to confirming or completed, whichever comes first, for the next
        // `expected`; resetting the start keeps one run from being recorded twice.
        m_times.record(m_environment.now() - *m_processingSince);
        m_processingSince.reset();
    }
    m_finishingWord = true;
    // Taken before `phaseChanged` goes on to `confirmShown`, which raises the count: after a busy
    // confirming phase the numbers differ, and the completion hides the bar only if the session is
    // no longer busy.
    const int generation = m_hideGeneration;
    m_bar->particles()->finish([weak = weak_from_this(), generation] {
        const auto self = weak.lock();
        if (!self || !self->m_finishingWord)
            return;
        self->m_finishingWord = false;
        if (generation == self->m_hideGeneration || !isBusy(self->m_lastPhase)) {
            self->m_panel->hide();
            self->m_bar->stop();
            self->m_panel->viewChanged();
        }
        // Otherwise a newer busy phase has confirmed the bar, and it stays.
    });
    m_panel->viewChanged();
}

} // namespace velmora
