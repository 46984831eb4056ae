#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/overlays/LookupOverlay.h"
#include "app/overlays/LookupSpeech.h"
#include "lookup/LookupCoordinator.h"
#include "reading/MouseWordReading.h"
#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Generation.h"
#include "runtime/Published.h"
#include "runtime/Task.h"
#include "service/ConsumerAccountSnapshot.h"
#include "service/ConsumerDiagnostics.h"
#include "voice/VoiceCoordinator.h"

namespace velmora {

class MouseLookup;

// The line under the pick: what was picked, or why nothing was.
enum class PickNotice {
    first, // before any pick
    closed,
    signIn,
    voiceBusy,
    noWindow,
    reading,
    permission,
    unsafeTarget,
    nothingRead,
    recognitionUnavailable,
    permissionNotNeeded,
    permissionGranted,
    permissionRefused,
    manual,
    notAWord,
    practiceMiss,
    practice,
    fromReader, // the reader's own line: how the word was read, or what to choose
};

// What the lookup panel and the main page's word box show of the current pick: the word
// read under the pointer or typed, the sentence around it, and the line under it.
struct LookupPick {
    std::string word = {};
    std::string context = {};
    // Fresh per pick, so the page tells a new pick from the same state pushed again.
    std::string id = {};
    PickNotice notice = PickNotice::first;
    std::string readerNote = {}; // the line of PickNotice::fromReader
    int index = -1; // UTF-16 offset of the word in `context`; -1: unknown
    bool choose = false; // the reader found text but no single word: the user picks one
    bool needsScreenPermission = false;
    bool reading = false; // the word under the pointer is being read
    // The pending practice pick the main page answers (empty: none).
    std::string practiceID = {};
    bool operator==(const LookupPick&) const = default;
};

// The pick's line as the page shows it.
[[nodiscard]] std::string pickNoticeText(const LookupPick& pick);

// What the mouse lookup asks of the rest of the model.
struct MouseLookupHooks {
    std::function<void(ConsumerLookupReadIssue)> reportReadIssue;
    std::function<void(ConsumerPermissionBlock)> reportPermissionBlock;
    // A lookup reached the service and used some of the allowance.
    std::function<void()> lookupCharged;
};

// Mouse lookup and the lookup panel: the word under the pointer, the panel's showing,
// resizing and closing, the manual, shown-text and practice picks. UI thread; made by
// `AppModel::create`.
class MouseLookup : public std::enable_shared_from_this<MouseLookup> {
public:
    using OverlayFactory = std::function<std::shared_ptr<LookupOverlay>(std::weak_ptr<MouseLookup>)>;

    struct Collaborators {
        asio::any_io_executor ui;
        MonotonicClock* monotonic = nullptr;
        std::shared_ptr<MouseWordReading> mouseWords; // none: every press finds no window
        std::shared_ptr<LookupCoordinator> lookup;
        std::shared_ptr<LookupSpeech> speech;
        std::shared_ptr<VoiceCoordinator> voice;
        OverlayFactory makeOverlay; // none: no panel
    };

    static constexpr std::chrono::milliseconds kPracticePickWindow{800};
    static constexpr std::size_t kMaxShownTextCharacters = 2'000;

    [[nodiscard]] static std::shared_ptr<MouseLookup> create(ChangeSignal& changed, Collaborators collaborators,
        const Published<std::optional<ConsumerAccountSnapshot>>& snapshot, const Published<bool>& demoMode,
        const Generation& accountGeneration, MouseLookupHooks hooks);
    ~MouseLookup();
    MouseLookup(const MouseLookup&) = delete;
    MouseLookup& operator=(const MouseLookup&) = delete;

    [[nodiscard]] const Published<LookupPick>& pick() const noexcept { return m_pick; }
    [[nodiscard]] const std::shared_ptr<LookupOverlay>& overlay() const noexcept { return m_overlay; }

    // The lookup shortcut: reads the word under the pointer and shows the panel.
    void lookupAtMouse();
    void close();
    // The panel's page reports the height its content needs.
    void panelReport(double height);
    void requestScreenPermission();
    // A typed word with its sentence (`index`: UTF-16 offset in it, -1 unknown).
    void query(const std::string& word, const std::string& context, int index);
    // `index` counts UTF-16 units of `text`.
    void lookupWordInShown(const std::string& text, std::int64_t index);
    void practicePick(const std::string& id, const std::string& word, const std::string& sentence, int index);
    void practiceMiss(const std::string& id);

    // Sets the pick as if an operation had left it there.
    void setPickForTesting(LookupPick pick) { m_pick = std::move(pick); }

private:
    MouseLookup(ChangeSignal& changed, Collaborators collaborators,
        const Published<std::optional<ConsumerAccountSnapshot>>& snapshot, const Published<bool>& demoMode,
        const Generation& accountGeneration, MouseLookupHooks hooks);

    [[nodiscard]] bool signedIn() const;
    void showPanel();
    void stopSpeech();
    // A fresh pick id with `notice`.
    void tell(PickNotice notice);
    static Awaitable<void> readUnderPointer(std::weak_ptr<MouseLookup> weak, std::shared_ptr<MouseWordReading> reader,
        MouseWordTarget target, Generation::Id lookupGeneration, Generation::Id account);
    static Awaitable<void> runPracticeWindow(std::weak_ptr<MouseLookup> weak, MonotonicClock* clock, std::string id);
    void applyReading(const PointedReading& reading);
    void applyReadFailure(const std::exception_ptr& error);

    Collaborators m_c;
    const Published<std::optional<ConsumerAccountSnapshot>>& m_snapshot;
    const Published<bool>& m_demoMode;
    const Generation& m_accountGeneration;
    MouseLookupHooks m_hooks;
    std::shared_ptr<LookupOverlay> m_overlay;
    Published<LookupPick> m_pick;
    Generation m_generation; // one per read; a read's answer counts only for its own
    Task<void> m_read;
    Task<void> m_practiceWindow;
};

} // namespace velmora
