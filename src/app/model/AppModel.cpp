/*
 * Builds the application model and wires its account, login, voice, lookup, dictation, vocabulary,
 * shortcut and update components together. The components reach each other through hook closures,
 * which mostly hold weak pointers to the model or the account and do nothing, or return an empty
 * value, once the target is gone. Account changes arrive through these hooks: clearing detaches
 * what belongs to the old account, and opening loads the new account's onboarding, vocabulary and
 * word syncer. The rest keeps settings, onboarding progress and the user's own words in the
 * preference store, the last two under per-account keys, and sends reports to the service as
 * spawned tasks.
 */
#include "app/model/AppModel.h"

#include <algorithm>
#include <utility>

#include "app/model/FixtureMicrophone.h"
#include "identity/ApplicationIdentity.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/Log.h"
#include "support/Unicode.h"
#include "voice/CommonVocabulary.h"
#include "voice/RecordingCueDefaults.h"

namespace velmora {

namespace {

template <std::size_t N> bool isOneOf(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Joins the two parts without a separator, so a prefix that needs one must end with it. Reads and
// writes have to use the same prefix and account text to meet at the same entry.
std::string perAccountKey(std::string_view prefix, std::string_view account)
{
    return std::string{prefix} + std::string{account};
}

// An empty array passes, because all_of is true when there is nothing to test. A user with no
// words therefore has a valid list, while an array such as [{}, 5] is refused as a whole.
bool isArrayOfObjects(const nlohmann::json& json)
{
    return json.is_array() && std::all_of(json.begin(), json.end(), [](const auto& e) { return e.is_object(); });
}

// A word with at least one Latin letter is an English word for the recogniser.
bool hasAsciiLetter(std::string_view text)
{
    // The plain range comparison does not depend on the locale. Bytes of multi-byte UTF-8
    // characters lie outside both ranges, so Chinese text alone gives false and "GPT模型" gives
    // true.
    return std::any_of(
        text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The login-service check as the account awaits it: the login holds itself for the check.
Awaitable<void> loginCheckOf(std::weak_ptr<AppModel> weak)
{
    // The check is created while the model is locked but awaited after that lock has been
    // released, so a slow service does not keep the model alive. If the model is already gone, the
    // optional stays empty and the coroutine finishes without waiting.
    std::optional<Awaitable<void>> check;
    if (const auto self = weak.lock())
        check.emplace(self->login().checkService());
    if (check)
        co_await std::move(*check);
}

} // namespace

// Creation has two steps because construct() calls weak_from_this(), which yields an empty pointer
// until a shared_ptr owns the object. Calling construct() from the constructor would leave the
// hooks with weak pointers that never lock.
std::shared_ptr<AppModel> AppModel::create(AppModelServices services)
{
    auto model = std::shared_ptr<AppModel>{new AppModel{std::move(services)}};
    model->construct();
    return model;
}

AppModel::AppModel(AppModelServices services) : m_services(std::move(services))
{
    // Reads m_services, since the parameter has already been moved from. When the model does not
    // own the preferences the pointer stays null: settings start from their defaults and later
    // changes live in memory, though the account is still handed the store itself.
    m_preferences = m_services.ownsPreferences ? m_services.store : nullptr;
}

// The order of creation follows the dependencies. The account comes first because the others take
// its snapshot and generation, then the login for its demo mode, then the voice coordinator that
// mouse lookup and dictation use. Moving a component above one it reads would hand it a null
// pointer or dereference one.
void AppModel::construct()
{
    auto& s = m_services;
    const auto* prefs = m_preferences;

    // Initial values.
    recordingSound = RecordingCueDefaults::sound(prefs);
    recordingCue = RecordingCueDefaults::style(prefs);
    recordingVolume = RecordingCueDefaults::volume(prefs);
    // The same value seeds the visible selection and the microphone created further down, so both
    // start on the same device. It is empty when nothing was stored.
    const auto microphoneUID = prefs ? prefs->string(kMicrophoneKey).value_or("") : std::string{};
    selectedMicrophoneUID = microphoneUID;
    if (s.microphones)
        m_microphoneListWatch = s.microphones->changed().subscribe([this] { m_changed.announce(); });
    launchEnabled = s.loginItem && s.loginItem->enabled();
    launchNotice = s.loginItem && s.loginItem->needsApproval() ? LaunchNotice::needsApproval : LaunchNotice::trayOnly;
    if (prefs) {
        m_automaticInsertion = prefs->boolean(kAutomaticInsertionKey).value_or(true);
        // Smart is the fallback: a missing value or text other than "original" selects it, so an
        // unknown mode in the store cannot leave the setting undefined.
        m_mode = prefs->string(kVoiceModeKey) == std::optional<std::string>{"original"} ? VoiceMode::original
                                                                                        : VoiceMode::smart;
        // Each code is checked against its own list only; an equal pair stays until the
        // next setLanguages.
        if (const auto spoken = prefs->string(kMyLanguageKey); spoken && isOneOf(kLanguages, *spoken))
            m_myLanguage = *spoken;
        // A target code absent from its list is ignored and the member keeps its initial value, as
        // with the spoken language above.
        if (const auto target = prefs->string(kTargetLanguageKey); target && isOneOf(kTargetLanguages, *target))
            m_targetLanguage = *target;
    }

    const auto reachability = s.reachability ? s.reachability : NetworkReachability::shared();
    m_lookup = std::make_shared<LookupCoordinator>(s.ui, s.dictionaryReads, reachability);
    // The test for an empty resources path matters because the folder would otherwise be the
    // relative path "Dictionary", looked up in the working directory. A missing folder or a
    // database that does not open leaves the coordinator without a local dictionary, and start-up
    // goes on.
    if (const auto folder = s.resources / "Dictionary"; !s.resources.empty() && std::filesystem::is_directory(folder)) {
        if (auto dictionary = LocalDictionary::open(folder / "dictionary.sqlite"))
            m_lookup->dictionary = std::make_shared<LocalDictionary>(std::move(*dictionary));
    }
    m_speech = LookupSpeech::create(s.ui, s.speechCalls, s.speechEngine);
    // The hooks passed here reach the login, voice and other components through the model when
    // they run, because those are created later in this method. They must not fire before their
    // targets exist.
    m_account = Account::create(m_changed,
        AccountServices{
            .ui = s.ui,
            .vaultStrand = s.vaultStrand,
            .blocking = s.blocking,
            .monotonic = s.monotonic,
            .wall = s.wall,
            .store = s.store,
            .preferences = m_preferences,
            .reachability = s.reachability,
            .serviceEndpoint = s.serviceEndpoint,
            .keychain = s.keychain,
            .makeClient = s.makeClient,
            .environment = s.environment,
            .installedInfo = s.installedInfo,
            .vocabularyBase = s.vocabularyBase,
        },
        accountHooks());
    const auto& account = *m_account;
    // The monotonic clock is dereferenced here and the wall clock when the voice coordinator is
    // made, so both must be supplied. The overlay has to exist before dictation, which receives it
    // as a collaborator.
    m_flashOverlay = FlashOverlay::create(s.ui, s.flashPanel, s.screens, *s.monotonic);

    // Device identifier: kept in canonical upper case; rewritten at once when unusable.
    const auto storedDevice = prefs ? prefs->string(kDeviceIDKey) : std::nullopt;
    // A stored lower-case identifier is accepted and converted, and a missing or malformed one is
    // replaced by a random one. The write below happens on each start with preferences, so the
    // converted form replaces the stored one as well.
    m_deviceID = storedDevice && isUuid(*storedDevice) ? uppercased(*storedDevice) : randomUuid();
    if (m_preferences)
        m_preferences->set(kDeviceIDKey, m_deviceID);
    // Falls back to the vault strand when no separate executor for blocking work was supplied.
    // loginHooks() copies m_account into a weak pointer, so it has to be called after the account
    // has been assigned.
    m_login = Login::create(m_changed,
        Login::Collaborators{
            .blocking = s.blocking ? s.blocking : s.vaultStrand,
            .monotonic = s.monotonic,
            .wall = s.wall,
            .deviceID = m_deviceID,
            .hostName = s.hostName,
        },
        account.snapshot(), account.fixtureSession(), account.generation(), loginHooks());

    // Audio source: the fixture's when its variable is set at all, even empty.
    const bool fixture = s.environment && s.environment(kFixtureVariable.data()).has_value();
    // The microphone's failure callback holds the coordinator weakly; the coordinator is
    // made after the microphone, so the callback reads it from a slot filled below.
    auto voiceSlot = std::make_shared<std::weak_ptr<VoiceCoordinator>>();
    // The fixture takes precedence over the real microphone, whose factory is then not called.
    // m_nativeMicrophone is not assigned in that case, and the voice overlay below is created
    // without one.
    if (fixture) {
        m_audioSource = std::make_shared<FixtureMicrophone>();
    } else if (s.makeMicrophone) {
        m_nativeMicrophone = s.makeMicrophone(microphoneUID, [voiceSlot](std::exception_ptr error) {
            // The lock fails until the slot is filled and again once the coordinator is gone. An
            // error arriving at such a moment is dropped.
            if (auto voice = voiceSlot->lock())
                voice->audioFailed(std::move(error));
        });
        m_audioSource = m_nativeMicrophone;
    }
    m_voice = VoiceCoordinator::create(s.ui, m_audioSource, *s.monotonic, *s.wall, reachability);
    *voiceSlot = m_voice;

    if (s.startReachability)
        s.startReachability();

    // The model owns the coordinator, so a strong pointer in its callbacks would close an
    // ownership cycle and neither object would be released.
    const std::weak_ptr<AppModel> weak = weak_from_this();
    m_voice->onPermissionBlocked = [weak] {
        if (auto self = weak.lock())
            self->reportPermissionBlock(ConsumerPermissionBlock::microphone);
    };
    m_voice->onPermissionGranted = [weak] {
        if (auto self = weak.lock())
            self->reportOnboarding(ConsumerOnboardingStep::microphoneGranted);
    };

    if (s.makeVoiceOverlay)
        m_overlay = s.makeVoiceOverlay(m_voice, m_nativeMicrophone);
    // Issues and blocks found during a lookup go back through the model, which decides whether
    // they may be reported. A charged lookup instead spawns an account refresh directly, holding
    // the account weakly and needing nothing of the model.
    m_mouseLookup = MouseLookup::create(m_changed,
        MouseLookup::Collaborators{
            .ui = s.ui,
            .monotonic = s.monotonic,
            .mouseWords = s.mouseWords,
            .lookup = m_lookup,
            .speech = m_speech,
            .voice = m_voice,
            .makeOverlay = s.makeLookupOverlay,
        },
        account.snapshot(), m_login->demoMode(), account.generation(),
        MouseLookupHooks{
            .reportReadIssue =
                [weak](ConsumerLookupReadIssue issue) {
                    if (auto self = weak.lock())
                        self->reportLookupReadIssue(issue);
                },
            .reportPermissionBlock =
                [weak](ConsumerPermissionBlock block) {
                    if (auto self = weak.lock())
                        self->reportPermissionBlock(block);
                },
            .lookupCharged = [weakAccount = std::weak_ptr<Account>{m_account},
                                 ui = s.ui] { (void)Task<void>::spawn(ui, Account::refreshIfAlive(weakAccount)); },
        });
    // The session is passed by address, so it must stay in place for as long as dictation uses it.
    // Settings and account state go in as the model's own members, while actions on other
    // components go through dictationHooks().
    m_dictation = Dictation::create(m_changed,
        Dictation::Collaborators{
            .ui = s.ui,
            .monotonic = s.monotonic,
            .voice = m_voice,
            .overlay = m_overlay,
            .flash = m_flashOverlay,
            .session = &m_session,
            .reachability = reachability,
            .activation = s.activation,
            .textInsertion = s.textInsertion,
            .keyInterception = s.keyInterception,
            .soundPlayer = s.soundPlayer,
            .resources = s.resources,
            .microphonePermission = s.permissions.microphone,
            .ownPid = s.ownPid,
            .timeZone = s.timeZone,
            .maxOwnWords = kMaxOwnWords,
        },
        DictationReads{
            .snapshot = account.snapshot(),
            .demoMode = m_login->demoMode(),
            .fixtureSession = account.fixtureSession(),
            .automaticInsertion = m_automaticInsertion,
            .mode = m_mode,
            .myLanguage = m_myLanguage,
            .recordingSound = recordingSound,
            .recordingCue = recordingCue,
            .recordingVolume = recordingVolume,
            .accountGeneration = account.generation(),
        },
        dictationHooks());
    // Vocabulary copies text through the model's copy(), so it shares the clipboard handling and
    // its logging of failures.
    m_vocabulary = std::make_shared<Vocabulary>(m_changed,
        VocabularyServices{
            .activation = s.activation,
            .base = s.vocabularyBase,
            .lookup = m_lookup,
            .copy =
                [weak](const std::string& text) {
                    if (const auto self = weak.lock())
                        self->copy(text);
                },
        });
    m_dictionarySearch = DictionarySearch::create(m_changed, s.ui, reachability,
        DictionarySearchReads{
            .snapshot = account.snapshot(),
            .demoMode = m_login->demoMode(),
            .myLanguage = m_myLanguage,
            .targetLanguage = m_targetLanguage,
            .accountGeneration = account.generation(),
        },
        DictionarySearchHooks{
            .client = [weakAccount = std::weak_ptr<Account>{m_account}]() -> std::shared_ptr<ConsumerServiceClient> {
                // The client is looked up at each call instead of being stored, so a search after
                // an account change gets the current client, or null when the account is gone.
                const auto self = weakAccount.lock();
                return self ? self->client() : nullptr;
            },
            .addToVocabulary =
                [vocabulary = std::weak_ptr<Vocabulary>{m_vocabulary}](const DictionaryItem& item) {
                    if (const auto self = vocabulary.lock())
                        self->addDictionaryItem(item);
                },
        });
    // Shared by the shortcut settings and the update offer, so both judge by the same state. A
    // coordinator that no longer exists counts as not busy.
    const auto voiceBusy = [voice = std::weak_ptr<VoiceCoordinator>{m_voice}] {
        const auto self = voice.lock();
        return self && self->busy();
    };
    // What the shortcuts do: the model's own operations, unless a test hands in others.
    m_shortcuts = ShortcutSettings::create(m_changed,
        ShortcutSettingsServices{
            .ui = s.ui,
            .monotonic = s.monotonic,
            .preferences = m_preferences,
            .hotKeys = s.hotKeys,
            .inputMonitors = s.inputMonitors,
            .accessibilityPermitted = s.permissions.accessibilityPermitted,
            .voiceBusy = voiceBusy,
            .channel = ApplicationIdentity::channel(),
        },
        ShortcutHandlers{
            .voice =
                [dictation = std::weak_ptr<Dictation>{m_dictation}] {
                    if (const auto self = dictation.lock())
                        self->shortcutPressed();
                },
            .lookup =
                [lookup = std::weak_ptr<MouseLookup>{m_mouseLookup}] {
                    if (const auto self = lookup.lock())
                        self->lookupAtMouse();
                },
        });
    // Updates: the updater, then the one check at start-up (the offer's own task).
    m_updates = UpdateOffer::create(m_changed,
        UpdateOfferServices{
            .ui = s.ui,
            .wall = s.wall,
            .serviceEndpoint = s.serviceEndpoint,
            .makeClient = s.makeClient,
            .packageDownloader = s.packageDownloader,
            .updateFiles = s.updateFiles,
            .updateSettings = s.updateSettings,
            .updateDownloadSite = s.updateDownloadSite,
            .relaunch = s.relaunch,
            .terminate = s.terminate,
            .voiceBusy = voiceBusy,
        },
        account.fixtureSession());
    m_updates->startCheck();
    startBackgroundActivities();
}

// Call this after the account exists, because m_account is copied into a weak pointer here. Each
// hook locks its target for the duration of one call, which leaves dictation without ownership of
// the model that owns it.
DictationHooks AppModel::dictationHooks()
{
    const std::weak_ptr<AppModel> weak = weak_from_this();
    const std::weak_ptr<Account> weakAccount = m_account;
    return DictationHooks{
        .client = [weakAccount]() -> std::shared_ptr<ConsumerServiceClient> {
            const auto account = weakAccount.lock();
            return account ? account->client() : nullptr;
        },
        .refreshAccount = [weakAccount] { return Account::refreshIfAlive(weakAccount); },
        .ownWords = [weak] { return weak.lock() ? weak.lock()->ownWordTexts() : std::vector<std::string>{}; },
        .learnWord =
            [weak](const std::string& word, const std::string& account) {
                if (const auto self = weak.lock())
                    self->addLearnedWord(word, account);
            },
        .reportOnboarding =
            [weak](ConsumerOnboardingStep step) {
                if (const auto self = weak.lock())
                    self->reportOnboarding(step);
            },
        .reportPermissionBlock =
            [weak](ConsumerPermissionBlock block) {
                if (const auto self = weak.lock())
                    self->reportPermissionBlock(block);
            },
        .noteOnboarding =
            [weak](bool practice, bool crossAppConfirmed) {
                const auto self = weak.lock();
                if (!self)
                    return;
                // Practice wins when both flags are set: the call then records practiceCompleted
                // and leaves crossAppConfirmed unchanged. With neither flag set, progress stays
                // the same but is still written.
                self->onboarding.modify([&](auto& progress) {
                    if (practice)
                        progress.practiceCompleted = true;
                    else if (crossAppConfirmed)
                        progress.crossAppConfirmed = true;
                });
                self->saveOnboarding();
            },
        .microphoneAvailable = [weak] { return weak.lock() && weak.lock()->microphoneAvailable(); },
        .microphoneMissing =
            [weak] {
                if (const auto self = weak.lock())
                    self->microphoneNotice = MicrophoneNotice::missing;
            },
        .interruptShortcutTaps =
            [weak] {
                if (const auto self = weak.lock())
                    self->m_shortcuts->interruptTaps();
            },
        .pressNotice =
            [weak](ShortcutNotice::Kind notice) {
                if (const auto self = weak.lock())
                    self->m_shortcuts->showPress(notice);
            },
        .settlePressNotice =
            [weak] {
                if (const auto self = weak.lock())
                    self->m_shortcuts->settleNotice();
            },
        .accountNotice =
            [weakAccount](AccountNotice notice) {
                if (const auto account = weakAccount.lock())
                    account->showNotice(std::move(notice));
            },
    };
}

// These hooks let the account drive the model through its life cycle: activity stops, the old
// account is cleared and closed, the new one is opened. Most closures lock the model just for
// their own call, but holdModel returns the strong pointer, and whoever keeps that result keeps
// the model alive.
AccountHooks AppModel::accountHooks()
{
    const std::weak_ptr<AppModel> weak = weak_from_this();
    return AccountHooks{
        .holdModel = [weak]() -> std::shared_ptr<const void> { return weak.lock(); },
        .loginBusy =
            [weak] {
                // Copies the locked pointer into a local so that the model stays alive while its
                // login is read. A model that is gone reports not busy.
                const auto self = weak.lock();
                return self && self->m_login->busy().get();
            },
        .setLoginBusy =
            [weak](bool busy) {
                const auto self = weak.lock();
                if (!self)
                    return;
                if (busy)
                    self->m_login->beginBusy();
                else
                    self->m_login->endBusy();
            },
        .demoMode =
            [weak] {
                const auto self = weak.lock();
                return self && self->m_login->demoMode().get();
            },
        .checkService = [weak] { return loginCheckOf(weak); },
        .stopActivity =
            [weak] {
                const auto self = weak.lock();
                if (!self)
                    return;
                self->m_voice->cancel(VoiceCoordinator::Force::no);
                self->m_mouseLookup->close();
                self->m_speech->stop();
            },
        .clearing =
            [weak] {
                if (const auto self = weak.lock())
                    self->m_mouseLookup->close();
            },
        .cleared =
            [weak] {
                const auto self = weak.lock();
                if (!self)
                    return;
                // Dictionary search and translation: their operations cancelled, their state cleared.
                self->m_dictionarySearch->accountCleared();
                // Insertion: the paste, the wait for the user's return and the edit watch end here.
                self->m_dictation->accountCleared();
                self->m_shortcuts->settleNotice();
                self->m_vocabulary->close();
                // The syncer lets go of the account's storage: a run under way no longer writes there.
                if (self->m_wordSyncer)
                    self->m_wordSyncer->detach();
                // Resetting the pointer would not end a run by itself, because syncWords() holds
                // its own copy while it awaits. That is why the detach comes first.
                self->m_wordSyncer.reset();
                self->wordSyncEnabled = false;
                self->m_voice->attach(nullptr);
                self->m_session.switchAccount(std::nullopt);
            },
        .closed =
            [weak] {
                const auto self = weak.lock();
                if (!self)
                    return;
                // Lookups lose their client here and not in the clearing step, where the voice
                // coordinator already lost its own.
                self->m_lookup->attach(nullptr);
                self->m_speech->stop();
                // Resets the progress in memory without saving it. The stored entry keeps its
                // value, so the same account finds its progress again when it is next opened.
                self->onboarding = OnboardingProgress{};
                self->m_login->accountChanged();
            },
        .opened =
            [weak](const AccountOpening& opening) {
                const auto self = weak.lock();
                if (!self)
                    return;
                if (!opening.fixture) {
                    self->wordSyncEnabled = opening.syncWords;
                    // Built in demo mode too; `wordSyncEnabled` keeps it idle there.
                    self->m_wordSyncer = opening.client ? self->makeWordSyncer(opening.client, opening.id) : nullptr;
                }
                // loadOnboarding() takes the account identifier from the account's snapshot, not
                // from the opening argument. The snapshot must therefore already describe the new
                // account when this hook runs, or the wrong entry, or none, is loaded.
                self->loadOnboarding();
                self->m_vocabulary->open(opening.id, opening.persistentVocabulary);
                self->m_session.switchAccount(opening.id);
                self->m_voice->attach(opening.client);
                // The development session's lookups wait for its first refresh.
                if (!opening.fixture)
                    self->m_lookup->attach(opening.client);
            },
        .attachLookups =
            [weak](std::shared_ptr<ConsumerServiceClient> client) {
                if (const auto self = weak.lock())
                    self->m_lookup->attach(std::move(client));
            },
        .availability =
            [weak](bool translate, bool dictionary) {
                if (const auto self = weak.lock())
                    self->m_dictionarySearch->setAvailability(translate, dictionary);
            },
        .syncWords =
            [weak] {
                const auto self = weak.lock();
                if (!self)
                    return;
                // The model stays locked across this wait, unlike in the report tasks, because
                // syncWords() is a member coroutine and uses the model while it runs.
                auto sync = [weak]() -> Awaitable<void> {
                    if (const auto model = weak.lock())
                        co_await model->syncWords();
                };
                (void)Task<void>::spawnCallable(self->m_services.ui, std::move(sync));
            },
        .wordSyncer = [weak]() -> std::shared_ptr<WordSyncer> {
            const auto self = weak.lock();
            return self ? self->m_wordSyncer : nullptr;
        },
    };
}

// Call this after the account exists, since its weak pointer is copied from m_account. Session
// keeping and sign-in go straight to the account, while service information goes to the dictionary
// search and the update offer through the model.
LoginHooks AppModel::loginHooks()
{
    const std::weak_ptr<Account> account = m_account;
    return LoginHooks{
        // Needs nothing of the model: a token issued after it is gone can still go back.
        .makeClient = [make = m_services.makeClient, endpoint = m_services.serviceEndpoint](
                          std::optional<std::string> bearer) { return make(endpoint, std::move(bearer)); },
        .online =
            [weak = weak_from_this(), reachability = m_services.reachability] {
                // A model that is gone counts as offline, whatever the network state. Without a
                // supplied reachability object the shared one answers.
                return weak.lock() && (reachability ? reachability : NetworkReachability::shared())->online();
            },
        .serviceInformed =
            [weak = weak_from_this()](const ConsumerServiceInfo& info) {
                const auto self = weak.lock();
                if (!self)
                    return;
                // A capability the service leaves out counts as unavailable: a reply with
                // translate true and no dictionary value enables translation and disables the
                // dictionary.
                self->m_dictionarySearch->setAvailability(
                    info.capabilities.translate.value_or(false), info.capabilities.dictionary.value_or(false));
                self->m_updates->noteLatestClient(info.latestClient);
            },
        .keepSession =
            [account](ConsumerLoginSession session, std::string accountID) {
                return Account::keepSession(account, std::move(session), std::move(accountID));
            },
        .attach =
            [account](std::shared_ptr<ConsumerServiceClient> client, ConsumerAccountSnapshot snapshot, bool demo) {
                if (const auto self = account.lock())
                    self->attach(std::move(client), std::move(snapshot), demo);
            },
        .signedIn
        = [account](SessionKeeping keeping, bool demo) { return Account::settleSignIn(account, keeping, demo); },
    };
}

// MARK: preference-backed settings

void AppModel::setAutomaticInsertion(bool value)
{
    // The member changes first and the stored value is read back from it. Without preferences the
    // setting still takes effect but is not kept for the next start.
    m_automaticInsertion = value;
    if (m_preferences)
        m_preferences->set(kAutomaticInsertionKey, m_automaticInsertion.get());
}

// construct() recognises the original mode by the stored text "original". The raw value written
// here must keep matching that text, or the choice is lost at the next start.
void AppModel::setMode(VoiceMode value)
{
    m_mode = value;
    if (m_preferences)
        m_preferences->set(kVoiceModeKey, std::string{rawValue(m_mode.get())});
}

// Stores the code without checking it. A code outside the list works until the next start, when
// construct() ignores it, so values that have not been checked belong in setLanguages().
void AppModel::setMyLanguage(std::string value)
{
    m_myLanguage = std::move(value);
    if (m_preferences)
        m_preferences->set(kMyLanguageKey, m_myLanguage.get());
}

void AppModel::setTargetLanguage(std::string value)
{
    m_targetLanguage = std::move(value);
    if (m_preferences)
        m_preferences->set(kTargetLanguageKey, m_targetLanguage.get());
}

// Accepts the pair as a whole: one unlisted code and neither setting changes. It also keeps the
// two languages different, which the single setters do not do.
void AppModel::setLanguages(const std::string& spoken, const std::string& target)
{
    if (!isOneOf(kLanguages, spoken) || !isOneOf(kTargetLanguages, target))
        return;
    if (spoken != m_myLanguage.get())
        setMyLanguage(spoken);
    auto effective = target;
    // An equal pair is resolved by moving the target. Spoken "zh" with target "zh" gives target
    // "en", and another spoken language chosen twice gives target "zh".
    if (effective == spoken)
        effective = spoken == "zh" ? "en" : "zh";
    if (effective != m_targetLanguage.get())
        setTargetLanguage(std::move(effective));
}

// MARK: onboarding and diagnostic reports

void AppModel::loadOnboarding()
{
    OnboardingProgress loaded;
    // Without a signed-in account or preferences there is no entry to read, and the progress stays
    // at its defaults.
    if (m_account->snapshot().get() && m_preferences) {
        if (const auto stored
            = m_preferences->value(perAccountKey(kOnboardingPrefix, m_account->snapshot()->value().account.id))) {
            try {
                loaded = decodeOnboardingProgress(*stored);
            } catch (const std::exception&) {
                loaded = OnboardingProgress{}; // starts the account afresh, silently
            }
        }
    }
    // Must come before the reports below, because reportOnboarding() compares against the steps in
    // this member. Reporting first would test the new account against the previous progress and
    // could skip a step it has not reported.
    onboarding = std::move(loaded);

    // Permissions may have been granted before this account was opened, so the present state is
    // checked on each load. An absent probe counts as not granted, and steps already reported are
    // filtered out by reportOnboarding().
    const auto& probes = m_services.permissions;
    const bool microphone = probes.microphone && probes.microphone() == MicrophoneAccess::granted;
    const bool accessibility = probes.accessibilityPermitted && probes.accessibilityPermitted();
    const bool screen = probes.screenPermitted && probes.screenPermitted();
    if (microphone)
        reportOnboarding(ConsumerOnboardingStep::microphoneGranted);
    if (accessibility)
        reportOnboarding(ConsumerOnboardingStep::accessibilityGranted);
    if (screen)
        reportOnboarding(ConsumerOnboardingStep::screenGranted);
}

// Writes under the account that is signed in now. Coroutines therefore check the account
// generation before they call this, or they could save into another account's entry.
void AppModel::saveOnboarding()
{
    if (!m_account->snapshot().get() || !m_preferences)
        return;
    m_preferences->set(perAccountKey(kOnboardingPrefix, m_account->snapshot()->value().account.id),
        onboardingProgressJson(onboarding));
}

// The acknowledgement is saved before the report starts, so it survives when the service cannot be
// reached. A successful report saves again with the step marked.
void AppModel::acknowledgeOnboardingPrivacy()
{
    if (!m_account->snapshot().get())
        return;
    onboarding.modify([](auto& progress) { progress.acknowledgePrivacy(); });
    saveOnboarding();
    reportOnboarding(ConsumerOnboardingStep::privacyAcknowledged);
}

// Handles two permission keys. Another key returns before the save, so nothing is written for it,
// and skipping a permission sends no report.
void AppModel::skipOnboardingPermission(std::string_view key)
{
    if (!m_account->snapshot().get())
        return;
    if (key == "axPermission")
        onboarding.modify([](auto& progress) { progress.skipAccessibility(); });
    else if (key == "screenPermission")
        onboarding.modify([](auto& progress) { progress.skipScreen(); });
    else
        return;
    saveOnboarding();
}

// Saves the local state first and leaves the report to a separate task, so settling the
// permissions does not depend on the network.
void AppModel::settleOnboardingPermissions()
{
    if (!m_account->snapshot().get())
        return;
    onboarding.modify([](auto& progress) { progress.settlePermissions(); });
    saveOnboarding();
    reportOnboarding(ConsumerOnboardingStep::permissionsSettled);
}

// Reports need a signed-in account and a client, and are withheld in demo mode and for the fixture
// session. The report methods check this before they copy the client into a task, so that client
// is not null.
bool AppModel::reportsAllowed() const
{
    return m_account->snapshot().get().has_value() && !m_login->demoMode() && !m_account->fixtureSession()
        && m_account->client();
}

void AppModel::reportOnboarding(ConsumerOnboardingStep step)
{
    if (!reportsAllowed())
        return;
    // The list holds confirmed steps, not those still on their way. Two quick triggers can
    // therefore both start a report, and runOnboardingReport() handles the second completion.
    const auto& reported = onboarding->reportedSteps;
    if (std::find(reported.begin(), reported.end(), rawValue(step)) != reported.end())
        return;
    (void)Task<void>::spawn(m_services.ui,
        runOnboardingReport(weak_from_this(), m_account->generation().current(), m_account->client(), step));
}

// The arguments are taken by value because they have to live in the coroutine frame after the
// caller has returned. The generation is the one current when the report was requested, which lets
// the coroutine notice an account change.
Awaitable<void> AppModel::runOnboardingReport(std::weak_ptr<AppModel> weak, Generation::Id generation,
    std::shared_ptr<ConsumerServiceClient> client, ConsumerOnboardingStep step)
{
    {
        // The task may start after the account has changed, in which case nothing is sent. The
        // inner scope releases the model before the request, so waiting for the network does not
        // keep it alive.
        const auto self = weak.lock();
        if (!self || !self->m_account->generation().isCurrent(generation))
            co_return;
    }
    const auto id = randomUuid();
    try {
        co_await client->reportOnboarding(step, id);
    } catch (const std::exception&) {
        co_return; // unreported: the next trigger sends it again
    }
    // Everything is checked again because the model may have gone or the account changed during
    // the wait. Without this, a late reply would mark the step as reported in the progress of the
    // next account.
    const auto self = weak.lock();
    if (!self || !self->m_account->generation().isCurrent(generation))
        co_return;
    // Another report of the same step may have completed during the wait. Returning here avoids
    // marking and saving it a second time.
    const auto& reported = self->onboarding->reportedSteps;
    if (std::find(reported.begin(), reported.end(), rawValue(step)) != reported.end())
        co_return;
    self->onboarding.modify([step](auto& progress) { progress.markReported(rawValue(step)); });
    self->saveOnboarding();
}

namespace {

// One diagnostic report; its outcome, success or error, is ignored.
Awaitable<void> runDiagnosticReport(
    std::weak_ptr<AppModel> weak, Generation::Id generation, std::function<Awaitable<void>(std::string)> send)
{
    {
        // Drops the report if the account changed before the task started. No second check follows
        // the request, because nothing is recorded afterwards.
        const auto self = weak.lock();
        if (!self || !self->account().generation().isCurrent(generation))
            co_return;
    }
    const auto id = randomUuid();
    try {
        co_await send(id);
    } catch (const std::exception&) {
    }
}

} // namespace

// Unlike onboarding steps, these reports are neither remembered nor filtered for repeats, so each
// permitted call starts one.
void AppModel::reportPermissionBlock(ConsumerPermissionBlock block)
{
    if (!reportsAllowed())
        return;
    // The closure owns the client and the block value, and the coroutine keeps the closure in its
    // frame. The client thus stays alive until the request ends, even if the account drops it
    // meanwhile.
    std::function<Awaitable<void>(std::string)> send = [client = m_account->client(), block](std::string id) {
        return client->reportPermissionBlock(block, std::move(id));
    };
    (void)Task<void>::spawn(
        m_services.ui, runDiagnosticReport(weak_from_this(), m_account->generation().current(), std::move(send)));
}

void AppModel::reportLookupReadIssue(ConsumerLookupReadIssue issue)
{
    if (!reportsAllowed())
        return;
    // Wraps the call in the same signature as the permission report, so both share one coroutine
    // for the generation check, the identifier and the ignored outcome.
    std::function<Awaitable<void>(std::string)> send = [client = m_account->client(), issue](std::string id) {
        return client->reportLookupReadIssue(issue, std::move(id));
    };
    (void)Task<void>::spawn(
        m_services.ui, runDiagnosticReport(weak_from_this(), m_account->generation().current(), std::move(send)));
}

// MARK: clipboard

void AppModel::copy(const std::string& text)
{
    // Empty text is ignored, which leaves the present clipboard content in place.
    if (text.empty() || !m_services.clipboard)
        return;
    // The text is copied into the closure because the caller's reference may end before the task
    // runs. The closure itself is handed to spawnCallable, since a coroutine lambda reads its
    // captures from the closure object and not from the coroutine frame.
    auto write = [clipboard = m_services.clipboard, text]() -> Awaitable<void> {
        try {
            (void)co_await clipboard->setText(Selection::clipboard, text);
        } catch (const std::exception&) {
            logError(LogCategory::ui, "The clipboard did not take the text");
        }
    };
    (void)Task<void>::spawnCallable(m_services.ui, std::move(write));
}

// MARK: own words

std::vector<std::string> AppModel::ownWordTexts() const
{
    // Returns the texts for the current account and is more lenient than localWords(), as it needs
    // neither an id nor a kind. For [{"text":"a"},{"id":1}] the result is "a" alone, while
    // [{"text":"a"},5] gives an empty result.
    std::vector<std::string> texts;
    if (!m_account->snapshot().get() || !m_preferences)
        return texts;
    const auto stored = m_preferences->value(std::string{kWordsPrefix} + m_account->snapshot()->value().account.id);
    if (!stored || !stored->is_array())
        return texts;
    for (const auto& element : *stored) {
        if (!element.is_object())
            return {}; // not a list of words at all
    }
    for (const auto& element : *stored) {
        const auto text = element.find("text");
        if (text != element.end() && text->is_string())
            texts.push_back(text->get<std::string>());
    }
    return texts;
}

// Keeps two cases apart: a missing entry is an empty list that may be added to, while an entry of
// the wrong shape gives nullopt. Callers that write must stop on nullopt, or they would replace
// data they could not read.
std::optional<nlohmann::json> AppModel::storedWordList(const std::string& account) const
{
    if (!m_preferences)
        return nlohmann::json::array();
    const auto stored = m_preferences->value(perAccountKey(kWordsPrefix, account));
    if (!stored)
        return nlohmann::json::array();
    if (!isArrayOfObjects(*stored))
        return std::nullopt;
    return stored;
}

// Replaces the whole list, so callers pass the complete set of words and not just the changes. The
// announcement follows the write, so that listeners reading the store find the new list.
void AppModel::storeWordList(const std::string& account, const nlohmann::json& list)
{
    if (m_preferences)
        m_preferences->set(perAccountKey(kWordsPrefix, account), list);
    m_changed.announce();
}

std::vector<LocalWord> AppModel::localWords(const std::string& account) const
{
    // Throwing tells an unreadable list apart from an empty one. Returning no words here would
    // make damaged data look like a user who has none.
    const auto list = storedWordList(account);
    if (!list)
        throw JsonDecodeError{"the stored word list is not a list of words"};
    std::vector<LocalWord> words;
    for (const auto& element : *list) {
        const auto id = element.find("id");
        const auto text = element.find("text");
        const auto kind = element.find("kind");
        // An entry without a usable id, text or kind is skipped and the others are still returned.
        if (id == element.end() || text == element.end() || kind == element.end() || !text->is_string()
            || !kind->is_string())
            continue;
        // Identifiers are text in LocalWord, but the stored list may hold integers, so 42 becomes
        // "42". Other types, such as a fraction or null, skip the entry.
        std::string idText;
        if (id->is_string())
            idText = id->get<std::string>();
        else if (id->is_number_integer())
            idText = id->dump();
        else
            continue;
        words.push_back(
            LocalWord{.id = std::move(idText), .text = text->get<std::string>(), .kind = kind->get<std::string>()});
    }
    return words;
}

void AppModel::addLearnedWord(const std::string& word, const std::string& account)
{
    // A stored list that cannot be read is left alone: writing a list of one word over it
    // would lose every word the user had.
    auto list = storedWordList(account);
    // At the limit the new word is dropped and no older word is pushed out to make room.
    if (!list || list->size() >= kMaxOwnWords)
        return;
    const std::vector<std::string> candidates{word};
    // The word passes through the common vocabulary's cleaning, and the cleaned text is what gets
    // compared, stored and shown. An empty result means nothing usable was left, so nothing is
    // added.
    const auto cleaned = CommonVocabulary::cleaned(candidates);
    if (cleaned.empty())
        return;
    const auto& text = cleaned.front();
    // Duplicates are found without regard to case: with "Docker" stored, learning "docker" ends
    // here and the stored spelling stays. Entries without a text are passed over.
    const auto lowered = lowercased(text);
    for (const auto& element : *list) {
        const auto existing = element.find("text");
        if (existing != element.end() && existing->is_string() && lowercased(existing->get<std::string>()) == lowered)
            return;
    }
    // The identifier goes into both the entry and the undo action, so undo removes exactly this
    // entry. Matching by text could hit a word the user added separately.
    const auto id = randomUuid();
    list->push_back(nlohmann::json{{"id", id}, {"text", text}, {"kind", hasAsciiLetter(text) ? "英文词" : "其他"}});
    storeWordList(account, *list);
    wordsChanged();
    logDefault(LogCategory::learning, "A corrected word joined 常用词");
    // The message comes after the word has been stored, so undo finds an entry to remove. Its
    // action holds the model weakly and remembers the account that learned the word.
    m_flashOverlay->show("已把「" + text + "」加入常用词", 8, [weak = weak_from_this(), account, id] {
        if (auto self = weak.lock())
            self->undoLearnedWord(account, id);
    });
}

void AppModel::undoLearnedWord(const std::string& account, const std::string& id)
{
    // The message can still be on screen after a sign-out or a change of account. Undo then does
    // nothing, because it applies just to the account the word was learned for.
    if (!m_account->snapshot().get() || m_account->snapshot()->value().account.id != account)
        return;
    if (auto list = storedWordList(account)) {
        auto kept = nlohmann::json::array();
        // The list is a local copy, so its elements can be moved out. Entries with a missing or
        // non-text id are kept, as they cannot be the learned word, whose id is text.
        for (auto& element : *list) {
            const auto elementID = element.find("id");
            if (elementID != element.end() && elementID->is_string() && elementID->get<std::string>() == id)
                continue;
            kept.push_back(std::move(element));
        }
        storeWordList(account, kept);
    }
    wordsChanged();
}

// Call this after the list has been stored, because the syncer reads the words back through its
// storage callbacks. It requests a sync and does not wait for it.
void AppModel::wordsChanged()
{
    if (!wordSyncEnabled || !m_wordSyncer)
        return;
    m_wordSyncer->syncSoon();
}

Awaitable<void> AppModel::syncWords()
{
    if (!wordSyncEnabled || !m_wordSyncer)
        co_return;
    // The local copy keeps the syncer alive across the wait, since clearing the account resets the
    // member meanwhile.
    const auto syncer = m_wordSyncer;
    (void)co_await syncer->sync();
}

// The callbacks are tied to the account given here, not to whichever is current when they run. A
// run that overlaps an account change thus keeps using its own account's keys. They hold the model
// weakly, because the model owns the syncer.
std::shared_ptr<WordSyncer> AppModel::makeWordSyncer(
    std::shared_ptr<ConsumerServiceClient> client, const std::string& account)
{
    const std::weak_ptr<AppModel> weak = weak_from_this();
    WordSyncStorage storage;
    // An unreadable list makes localWords() throw, and the exception passes on to the syncer. Once
    // the model is gone the result is an empty list instead.
    storage.loadLocal = [weak, account] {
        const auto self = weak.lock();
        return self ? self->localWords(account) : std::vector<LocalWord>{};
    };
    storage.saveLocal = [weak, account](const std::vector<LocalWord>& words) {
        const auto self = weak.lock();
        if (!self)
            return;
        // Rebuilds the list with the same three keys that localWords() reads, so both must change
        // together. Identifiers are written as text, even those stored as integers before.
        auto list = nlohmann::json::array();
        for (const auto& word : words)
            list.push_back(nlohmann::json{{"id", word.id}, {"text", word.text}, {"kind", word.kind}});
        self->storeWordList(account, list);
    };
    // A missing or undecodable state gives a fresh one, so damaged bookkeeping does not stop the
    // sync. The word list gets no such fallback, because it holds the user's own data.
    storage.loadState = [weak, account] {
        const auto self = weak.lock();
        if (!self || !self->m_preferences)
            return WordSyncState{};
        const auto stored = self->m_preferences->value(perAccountKey(kWordSyncStatePrefix, account));
        if (!stored)
            return WordSyncState{};
        try {
            return decodeWordSyncState(*stored);
        } catch (const std::exception&) {
            return WordSyncState{};
        }
    };
    // The state has its own key beside the word list, so the two are separate writes. Saving it
    // makes no announcement, unlike storing words.
    storage.saveState = [weak, account](const WordSyncState& state) {
        const auto self = weak.lock();
        if (self && self->m_preferences)
            self->m_preferences->set(perAccountKey(kWordSyncStatePrefix, account), wordSyncStateJson(state));
    };
    return WordSyncer::create(
        m_services.ui, std::move(client), std::move(storage), *m_services.wall, *m_services.monotonic);
}

} // namespace velmora
