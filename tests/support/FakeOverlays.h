#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/overlays/FlashPanel.h"
#include "app/overlays/LookupOverlay.h"
#include "app/overlays/RecordingBarPanel.h"
#include "app/overlays/RecordingBarView.h"
#include "app/overlays/VoiceOverlay.h"
#include "runtime/Asio.h"
#include "voice/VoiceAudioSource.h"

namespace velmora::testing {

// A flash panel that lays text out at a fixed advance per byte, so tests choose a width
// by the length of the text: width = bytes × advance + 40 (+ 60 with the button), and
// wrapped content grows by one line per 360 points it spills over.
class FakeFlashPanel final : public FlashPanel {
public:
    static constexpr double kAdvance = 10;
    static constexpr double kLineHeight = 20;

    [[nodiscard]] Size fittingSize(const FlashContent& content) override;
    void setContent(const FlashContent& content, std::function<void()> undo) override;

    void setIgnoresMouseEvents(bool ignores) override { m_ignoresMouse = ignores; }
    void setFrame(const Rect& frame) override { m_frame = frame; }
    [[nodiscard]] Rect frame() const override { return m_frame; }
    void show() override
    {
        m_visible = true;
        ++m_shown;
    }
    void hide() override { m_visible = false; }
    [[nodiscard]] bool isVisible() const override { return m_visible; }

    // A click on the "撤销" button of the content shown; false when it has none or the
    // panel is hidden (nothing there to click).
    bool clickUndo();

    [[nodiscard]] bool ignoresMouse() const { return m_ignoresMouse; }
    [[nodiscard]] const FlashContent& content() const { return m_content; }
    [[nodiscard]] int timesShown() const { return m_shown; }

private:
    FlashContent m_content;
    std::function<void()> m_undo;
    Rect m_frame;
    bool m_ignoresMouse = false;
    bool m_visible = false;
    int m_shown = 0;
};

class FakeVoiceOverlay final : public VoiceOverlay {
public:
    explicit FakeVoiceOverlay(std::shared_ptr<VoiceAudioSource> microphone) : microphone(std::move(microphone)) { }
    void showNow() override { ++shown; }
    void hide() override { ++hidden; }

    std::shared_ptr<VoiceAudioSource> microphone; // what the bar reads its level from
    int shown = 0;
    int hidden = 0;
};

// The recording bar's window: records what was asked of it; a click goes to the view.
class FakeRecordingBarPanel final : public RecordingBarPanel {
public:
    void setView(std::shared_ptr<RecordingBarView> shown) override { view = std::move(shown); }
    void viewChanged() override { ++changes; }
    void audioArrived(bool moved) override
    {
        ++buffers;
        moves += moved ? 1 : 0;
    }
    void displayNow() override
    {
        if (visible)
            ++displays;
    }
    void prewarm() override { ++prewarms; }
    void setTooltip(const std::string& text) override { tooltip = text; }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouse = ignores; }
    void setFrame(const Rect& frame) override { currentFrame = frame; }
    [[nodiscard]] Rect frame() const override { return currentFrame; }
    void show() override
    {
        visible = true;
        ++timesShown;
    }
    void hide() override { visible = false; }
    [[nodiscard]] bool isVisible() const override { return visible; }

    std::shared_ptr<RecordingBarView> view;
    std::string tooltip;
    Rect currentFrame;
    bool visible = false;
    bool ignoresMouse = false;
    int changes = 0;
    int buffers = 0; // levels told, one a buffer of audio
    int moves = 0; // of those, the ones that moved the bars
    int displays = 0;
    int prewarms = 0;
    int timesShown = 0;
};

class FakeLookupOverlay final : public LookupOverlay {
public:
    [[nodiscard]] bool isVisible() const override { return visible; }
    [[nodiscard]] Rect frame() const override { return currentFrame; }
    void setFrame(const Rect& frame, bool display) override
    {
        currentFrame = frame;
        frames.push_back({frame, display});
    }
    void showWithoutActivating() override
    {
        visible = true;
        ++timesShown;
    }
    void hide() override { visible = false; }
    [[nodiscard]] bool entered() const override { return pointerEntered; }
    void setEntered(bool entered) override { pointerEntered = entered; }
    [[nodiscard]] double height() const override { return pageHeight; }
    void setHeight(double height) override { pageHeight = height; }
    [[nodiscard]] std::optional<Rect> visibleFrame(Point) const override { return workArea; }
    [[nodiscard]] std::optional<Point> pointerLocation() const override { return pointer; }
    void startWatchingPointer() override { watching = true; }
    void stopWatchingPointer() override { watching = false; }
    void prewarm() override { ++prewarms; }

    struct FrameSet {
        Rect frame;
        bool display = false;
        bool operator==(const FrameSet&) const = default;
    };

    bool visible = false;
    std::vector<FrameSet> frames; // every setFrame, in order
    int timesShown = 0;
    int prewarms = 0;
    Rect currentFrame;
    bool pointerEntered = false;
    double pageHeight = 483;
    std::optional<Rect> workArea = Rect{0, 0, 1280, 800};
    std::optional<Point> pointer;
    bool watching = false;
};

} // namespace velmora::testing
