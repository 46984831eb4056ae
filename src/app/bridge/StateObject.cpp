// The state object the page receives: every key, in the order the page's tests and
// fixtures expect, read from the model at this moment.

#include "app/bridge/Coordinator.h"

#include <array>
#include <cstdio>

#include "app/bridge/ModelText.h"
#include "identity/ApplicationIdentity.h"

namespace velmora::ApprovedInterface {

namespace {

using Json = nlohmann::ordered_json;

// The account generation as upper-case UUID text: it changes with every account clear,
// and both pages of one process name the same account the same way.
std::string sessionText(Generation::Id id)
{
    std::array<char, 40> buffer{};
    // The low 48 bits of the id fill the last twelve hex digits: 26 ends in 00000000001A. The text
    // is 36 characters, which fits the buffer with its terminating zero.
    std::snprintf(buffer.data(), buffer.size(), "00000000-0000-4000-8000-%012llX",
        static_cast<unsigned long long>(id & 0xFFFFFFFFFFFFULL));
    return std::string{buffer.data()};
}

// An empty optional becomes JSON null, so the key stays in the object.
template <typename T> Json optionalValue(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Absent units become null as a whole, not an object of zeros.
Json units(const std::optional<ConsumerCard::Units>& value)
{
    if (!value)
        return nullptr;
    return Json{{"voice", value->voice}, {"lookup", value->lookup}};
}

Json card(const ConsumerCard& card)
{
    const ConsumerCard::Event* used = nullptr;
    // The first "used" event in the history's order wins; later ones are ignored. The pointer
    // stays valid because `card` outlives this function's use of it.
    for (const auto& event : card.history) {
        if (event.kind == "used") {
            used = &event;
            break;
        }
    }
    Json object;
    object["id"] = card.id;
    object["source"] = card.source;
    object["issuedAt"] = card.issuedAt;
    object["expiresAt"] = card.expiresAt;
    object["state"] = card.state;
    // Taken from the card itself, not from the event found above, so it can be set even when
    // `before` and `after` are null.
    object["usedAt"] = optionalValue(card.usedAt);
    object["invitee"] = optionalValue(card.invitee);
    // Null in two cases: no "used" event, or an event that carries no units.
    object["before"] = used ? units(used->before) : Json(nullptr);
    object["after"] = used ? units(used->after) : Json(nullptr);
    return object;
}

std::int64_t milliseconds(VocabularyDate date)
{
    // The count is widened before it is multiplied, so the product is computed in 64 bits:
    // 1,700,000,000 becomes 1,700,000,000,000.
    return static_cast<std::int64_t>(date.time_since_epoch().count()) * 1000;
}

// Contexts keep the order they have in the entry, and an entry without contexts gets an empty
// array. Both dates go through `milliseconds`, so they share one unit.
Json vocabularyEntry(const VocabularyEntry& entry)
{
    Json contexts = Json::array();
    for (const auto& context : entry.contexts)
        contexts.push_back(
            Json{{"meaning", context.meaning}, {"sentence", context.sentence}, {"translation", context.translation}});
    Json object;
    object["id"] = entry.id;
    object["word"] = entry.word;
    object["phonetic"] = entry.phonetic;
    object["basicMeaning"] = entry.basicMeaning;
    object["mastered"] = entry.mastered;
    object["addedAt"] = milliseconds(entry.addedAt);
    object["updatedAt"] = milliseconds(entry.updatedAt);
    object["contexts"] = std::move(contexts);
    return object;
}

} // namespace

// Builds the whole state, and changes the coordinator while doing so: it clears the stale mark,
// raises the revision, uses up the one-shot results and notes the vocabulary version as sent. A
// state that is built and then dropped therefore takes those results with it, so call this only to
// hand the state on. Keys come out in the order they are assigned, because `Json` is the ordered
// type; moving a line moves its key.
Json Coordinator::buildState()
{
    const auto& model = *m_model;
    const auto& voice = *model.voice();
    auto& lookup = m_model->lookup();
    // Read once and used by position below: 0 microphone allowed, 1 microphone denied, 2
    // accessibility, 3 screen, 4 screen switch on. A change of order in `permissions()` must be
    // matched there.
    const auto flags = permissions();
    const auto& dictation = model.dictation();
    const auto& login = model.login();
    const auto& pick = model.mouseLookup().pick().get();
    const auto& account = model.account();
    // Decides whether devices are listed and whether the "user" and "words" keys are written.
    // `addUser` relies on it, since it reads the snapshot without testing it.
    const bool signedIn = account.snapshot().get().has_value();

    // Cleared before the values are read, not after, so a mark set again during the build is not
    // lost.
    m_stale = false;
    // Each build takes the next number, even when no value in the state has changed.
    ++m_revision;

    Json state;
    state["revision"] = m_revision;
    state["sessionID"] = sessionText(account.generation().current());
    state["logged"] = signedIn;
    state["demo"] = login.demoMode().get();
    state["fixture"] = account.fixtureSession().get();
    state["smsAvailable"] = login.smsAvailable().get();
    state["appName"] = ApplicationIdentity::appName();
    state["appVersion"] = versionLabel();
    state["loginIntent"] = login.intent().get();
    // The key is written either way: null stands for no outcome.
    if (const auto& outcome = login.inviteOutcome().get())
        state["inviteOutcome"] = Json{{"id", outcome->id}, {"state", outcome->state}, {"reason", outcome->reason}};
    else
        state["inviteOutcome"] = nullptr;
    state["loginSuggest"] = login.suggest().get();
    state["trialDays"] = login.trialDays().get();
    state["inviteBonusDays"] = login.inviteBonusDays().get();
    state["cardBusy"] = account.cardBusy().get();
    state["cardNotice"] = cardNoticeText(account.cardNotice());
    state["cardNoticeIsError"] = account.cardNotice()->isError;
    state["loginBusy"] = login.busy().get();
    state["loginSeq"] = login.attempts();
    state["loginNoticeIsError"] = login.notice()->isError;
    const auto retryAt = login.smsRetryAt().get();
    // A retry time that has been reached reads as 0. With a retry time of 70,000, a clock at
    // 10,000 sends 70,000, and a clock at 70,000 sends 0 because the comparison is strict.
    state["smsRetryAt"] = retryAt > model.wallClock().nowMilliseconds() ? retryAt : std::int64_t{0};
    state["startNotice"] = startNoticeText(dictation.startNotice());
    const auto& navigate = model.vocabulary().navigateRequest().get();
    state["navigate"] = Json{{"id", navigate.id}, {"page", navigate.page}, {"tab", navigate.tab}};
    state["loginNotice"] = loginNoticeText(login.notice());
    state["recordingSound"] = model.recordingSound.get();
    state["recordingCue"] = model.recordingCue.get();
    state["recordingVolume"] = model.recordingVolume.get();
    // When there is a login item, its own answer wins; the model's `launchEnabled` value is used
    // only without one.
    state["launchEnabled"] = model.loginItem() ? model.loginItem()->enabled() : model.launchEnabled.get();
    state["launchNotice"] = launchNoticeText(model.launchNotice.get());
    state["microphoneAvailable"] = model.microphoneAvailable();
    state["microphoneUID"] = model.selectedMicrophoneUID.get();
    state["microphoneNotice"] = microphoneNoticeText(model.microphoneNotice.get());
    Json microphones = Json::array();
    for (const auto& device : model.availableMicrophones())
        microphones.push_back(Json{{"uid", device.uid}, {"name", device.name}});
    state["microphones"] = std::move(microphones);
    const auto& onboarding = model.onboarding.get();
    // "complete" is worked out here and needs all three steps. The skipped flags don't count
    // towards it: with privacy and practice done but crossApp false, it stays false whatever was
    // skipped.
    state["onboarding"] = Json{
        {"privacy", onboarding.privacyAcknowledged},
        {"practice", onboarding.practiceCompleted},
        {"crossApp", onboarding.crossAppConfirmed},
        {"complete", onboarding.privacyAcknowledged && onboarding.practiceCompleted && onboarding.crossAppConfirmed},
        {"axSkipped", onboarding.accessibilitySkipped},
        {"screenSkipped", onboarding.screenSkipped},
        {"permissionsSettled", onboarding.permissionsSettled},
    };
    state["deviceBusy"] = account.deviceBusy().get();
    state["accountNotice"] = accountNoticeText(account.notice());
    // Signed out, the key still holds an array, an empty one. A device whose `current` is unknown
    // is sent as not current.
    Json devices = Json::array();
    if (signedIn) {
        for (const auto& device : account.devices().get())
            devices.push_back(Json{{"id", device.id}, {"name", device.name}, {"expiresAt", device.expiresAt},
                {"current", device.current.value_or(false)}});
    }
    state["devices"] = std::move(devices);
    const auto& shortcuts = model.shortcuts();
    const auto voiceKeys = shortcuts.voiceCombo()->keys();
    // The voice shortcut is sent in two forms: its title here with a separate enabled flag, and
    // its keys with the same flag in "voiceShortcut". Both must come from the same combo to agree.
    state["shortcut"] = shortcuts.voiceCombo()->title();
    state["shortcutEnabled"] = shortcuts.voiceEnabled().get();
    state["voiceShortcut"] = Json{{"keys", voiceKeys}, {"enabled", shortcuts.voiceEnabled().get()}};
    state["lookupShortcut"]
        = Json{{"keys", shortcuts.lookupCombo()->keys()}, {"enabled", shortcuts.lookupEnabled().get()}};
    Json messages = Json::object();
    // Keyed and ordered by the target's name ("lookup", "voice").
    const auto& all = shortcuts.messages().get();
    // A target without a message gets no key, so the object may be empty. The list is written out
    // by hand; a new target has to be added to it to be sent.
    for (const auto target : {ShortcutTarget::lookup, ShortcutTarget::voice}) {
        if (const auto found = all.find(target); found != all.end())
            messages[std::string{rawValue(target)}] = Json{
                {"ok", found->second.ok()}, {"text", shortcutMessageText(found->second)}, {"id", found->second.id}};
    }
    state["shortcutMessages"] = std::move(messages);
    state["shortcutNotice"] = shortcutNoticeText(shortcuts.notice().get());
    state["insertionNotice"] = insertionNoticeText(dictation.insertionNotice());
    state["insertionStatus"] = insertionStatusText(dictation.insertionStatus());
    state["lookupShortcutEnabled"] = shortcuts.lookupEnabled().get();
    // Unlike "inviteOutcome", no message is sent as an object with empty id and text, not as null.
    if (const auto& message = model.vocabulary().message().get())
        state["vocabularyToast"] = Json{{"id", message->id}, {"text", vocabularyMessageText(*message)}};
    else
        state["vocabularyToast"] = Json{{"id", ""}, {"text", ""}};
    state["pickID"] = pick.id;
    state["practicePick"] = pick.practiceID;
    state["pickedWord"] = pick.word;
    state["pickedContext"] = pick.context;
    state["pickNotice"] = pickNoticeText(pick);
    state["needsLookupScreenPermission"] = pick.needsScreenPermission;
    // "resultID" and the "result" text further down both read this one reference, so the id
    // belongs to the text sent with it.
    const auto& result = voice.result().get();
    state["resultID"] = result ? result->id : std::string{};
    const auto& search = model.dictionarySearch();
    state["dictionaryAvailable"] = search.dictionaryAvailable().get();
    // Without an answer, the id is empty and "items" is an empty array, so the page gets the same
    // shape in both cases.
    const auto& answer = search.dictionaryAnswer().get();
    Json items = Json::array();
    if (answer) {
        for (const auto& item : answer->items)
            items.push_back(Json{{"word", item.word}, {"phonetic", item.phonetic}, {"meaning", item.meaning},
                {"sentence", item.sentence}, {"translation", item.translation}});
    }
    state["dictionary"] = Json{
        {"busy", search.dictionaryBusy().get()},
        {"query", search.dictionaryQuery().get()},
        {"notice", dictionaryNoticeText(search.dictionaryNotice())},
        {"id", answer ? answer->id : std::string{}},
        {"items", std::move(items)},
    };
    state["translateAvailable"] = search.translateAvailable().get();
    state["myLang"] = model.myLanguage();
    state["targetLang"] = model.targetLanguage();
    state["translateBusy"] = search.translateBusy().get();
    state["translateNotice"] = translateNoticeText(search.translateNotice());
    // The source text the notice belongs to, taken from the same notice as the sentence above it.
    state["translateNoticeFor"] = search.translateNotice()->source;
    state["automaticInsertion"] = model.automaticInsertion();
    state["smart"] = model.mode() == VoiceMode::smart;
    state["voicePhase"] = caseName(voice.phase().get());
    state["voiceNotice"] = voice.notice().get();
    state["original"] = voice.original().get();
    state["result"] = result ? result->result : std::string{};
    state["seconds"] = voice.elapsedSeconds().get();
    state["lookupNotice"] = lookup.notice();
    state["lookupBusy"] = lookup.busy();
    // True while the picked text is being read or while its lookup runs, so it spans both stages.
    state["pickLoading"] = pick.reading || lookup.busy();
    state["pickChoose"] = pick.choose;
    state["pickedIndex"] = pick.index;
    state["micPermission"] = flags[0];
    state["axPermission"] = flags[2];
    state["screenPermission"] = flags[3];
    state["micPermissionDenied"] = flags[1];
    // May be null. Without a preferences store, or with nothing stored under the key, the answer
    // is false.
    const auto* standard = model.standardPreferences();
    state["screenPermissionAsked"] = standard && standard->boolean(kScreenPermissionAskedKey).value_or(false);
    state["screenSwitchOn"] = flags[4];
    state["localTest"] = ApplicationIdentity::channel() == PackageChannel::localTest;
    state["update"] = model.updates().pageState();

    // One-shot and conditional keys.
    if (m_deletionResult)
        state["accountDeletion"] = *std::exchange(m_deletionResult, std::nullopt) ? "deleted" : "failed";
    if (m_feedbackResult)
        state["feedbackResult"] = *std::exchange(m_feedbackResult, std::nullopt) ? "sent" : "failed";
    // Not used up here, unlike the two results above: it is repeated with the same id in each
    // state for as long as the model holds it.
    if (const auto& insert = dictation.ownPageInsert().get())
        state["insertOwn"] = Json{{"id", insert->id}, {"text", insert->text}};
    const auto vocabularyVersion = static_cast<std::int64_t>(model.vocabulary().version());
    // The list is sent only when its version differs from the one last sent. After version 7 went
    // out, a state at 7 has no "vocabulary" key and a state at 8 carries the full list, so a
    // missing key means unchanged, not empty.
    if (m_sentVocabularyVersion != vocabularyVersion) {
        Json entries = Json::array();
        for (const auto& entry : model.vocabulary().entries().get())
            entries.push_back(vocabularyEntry(entry));
        state["vocabulary"] = std::move(entries);
        // Without this, the full list would be sent again with each state.
        m_sentVocabularyVersion = vocabularyVersion;
    }
    if (signedIn) {
        addUser(state);
        if (const auto* preferences = model.preferences()) {
            // The account id is part of the preference key, so one account's words are not shown
            // to another. The snapshot can be read directly because `signedIn` was checked.
            const auto& id = account.snapshot().get()->account.id;
            const auto stored = preferences->value(std::string{AppModel::kWordsPrefix} + id);
            // A stored value that is neither an array nor an object is left out. The rest goes
            // through text and back to become the ordered JSON type used here.
            if (stored && (stored->is_array() || stored->is_object()))
                state["words"] = Json::parse(stored->dump());
        }
    }
    // The key is left out when there is no translation; "lookupResult" below works the same way.
    if (const auto& translation = model.dictionarySearch().translation().get()) {
        state["translation"] = Json{{"source", translation->source}, {"text", translation->text},
            {"from", translation->from}, {"to", translation->to}};
    }
    // Missing optional fields become empty strings. The sentence comes from the lookup's context,
    // not from the result.
    if (const auto& shown = lookup.result()) {
        state["lookupResult"] = Json{
            {"id", lookup.resultID().value_or("")},
            {"word", shown->word},
            {"phonetic", shown->phonetic.value_or("")},
            {"basicMeaning", shown->basicMeaning.value_or("")},
            {"meaning", shown->meaning},
            {"translation", shown->translation},
            {"sentence", lookup.context()},
        };
    }
    return state;
}

// Call only with a snapshot present: the optional is dereferenced without a test. Adds the "user"
// object, built from the snapshot's account, quota, trial, cards and referral parts.
void Coordinator::addUser(Json& state) const
{
    const auto& model = *m_model;
    const auto& snapshot = *model.account().snapshot().get();
    const auto& quota = snapshot.quota;
    Json user;
    // The name is one of two fixed texts chosen by demo mode, not a value from the account.
    user["name"] = model.login().demoMode().get() ? std::string{kDemoName} : std::string{"内测用户"};
    user["phone"] = snapshot.account.phoneMask;
    user["registeredAt"] = snapshot.account.registeredAt;
    user["refreshAt"] = quota.cycle.expiresAt;
    user["speechFree"] = quota.voice.freeUnits;
    user["lookupFree"] = quota.lookup.freeUnits;
    // The settled figure wins when there is one, else the available figure is used: settled 40 and
    // available 35 sends 40; with no settled figure it sends 35.
    user["speechRemaining"] = quota.voice.settledUnits.value_or(quota.voice.availableUnits);
    user["lookupRemaining"] = quota.lookup.settledUnits.value_or(quota.lookup.availableUnits);
    user["speechUsed"] = quota.voice.chargedDuringCycle;
    user["lookupUsed"] = quota.lookup.chargedDuringCycle;
    // Trial and card summaries may be absent. Their keys are still written, as false, 0 or null,
    // so the object keeps its shape.
    user["trialActive"] = snapshot.trial ? snapshot.trial->active : false;
    user["trialEndsAt"] = snapshot.trial ? optionalValue(snapshot.trial->endsAt) : Json(nullptr);
    user["inviteBonusDays"] = snapshot.trial ? snapshot.trial->inviteBonusDays : 0;
    user["cardsUnused"] = snapshot.cards ? snapshot.cards->unused : 0;
    user["cardsNextExpiresAt"] = snapshot.cards ? optionalValue(snapshot.cards->nextExpiresAt) : Json(nullptr);
    // A missing referral is null as a whole, with no zero counts in its place.
    if (const auto& referral = snapshot.referral) {
        user["referral"] = Json{{"code", referral->code}, {"invited", referral->invited},
            {"rewarded", referral->rewarded}, {"pending", referral->pending}, {"capped", referral->capped}};
    } else {
        user["referral"] = nullptr;
    }
    Json cards = Json::array();
    // The list comes from the account's card items, while "cardsUnused" comes from the snapshot's
    // summary and is not counted from this list.
    for (const auto& item : model.account().cardItems().get())
        cards.push_back(card(item));
    user["cards"] = std::move(cards);
    state["user"] = std::move(user);
}

} // namespace velmora::ApprovedInterface
