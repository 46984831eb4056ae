// The page tests' state fixtures (tests/web/fixtures/*.json) are objects this bridge's
// own state builder makes from small model fixtures: the page is tested over the states
// it will really get. Each test builds one and compares it with its file (identifiers
// drawn at random compare as any UUID); with VELMORA_WRITE_PAGE_FIXTURES set it writes
// the file instead:
//   VELMORA_WRITE_PAGE_FIXTURES=1 build/test/bin/unit_bridge --gtest_filter='PageFixtures.*'

#include "BridgeFixture.h"
#include "support/AccountTesting.h"
#include "support/LoginTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "identity/ApplicationIdentity.h"
#include "support/Digest.h"
#include "unit/model/DictationFixture.h"
#include "vocabulary/VocabularyBook.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// 14:05 on 16 December 2026 in Shanghai, the moment the page tests pin their clock to.
constexpr std::int64_t kNow = 1'797'401'100'000;
// Times below are in milliseconds since the Unix epoch, so these two units can be added to or
// taken from kNow directly.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// The folder comes from the environment and falls back to the working directory. Callers pass the
// name without its extension, so "panel-result" becomes panel-result.json.
std::filesystem::path fixtureFile(const std::string& name)
{
    const char* folder = std::getenv("VELMORA_PAGE_FIXTURES");
    return std::filesystem::path{folder ? folder : "."} / (name + ".json");
}

// Random identifiers differ from run to run: any UUID stands for any other.
ordered_json masked(ordered_json value)
{
    // The value is taken by copy, so masking never touches the caller's state. Strings that are
    // not UUIDs pass through as they are.
    if (value.is_string() && isUuid(value.get_ref<const std::string&>()))
        return "<uuid>";
    // Arrays and objects are masked through their values only. An object's keys stay visible, so a
    // renamed key still shows up as a difference.
    if (value.is_structured()) {
        for (auto& item : value)
            item = masked(item);
    }
    return value;
}

// Either stores the state or checks it against the stored one. Only the presence of the variable
// selects writing, so setting it to 0 writes as well.
void writeOrCompare(const std::string& name, const ordered_json& state)
{
    const auto path = fixtureFile(name);
    const auto text = state.dump(2) + "\n";
    if (std::getenv("VELMORA_WRITE_PAGE_FIXTURES")) {
        std::ofstream{path} << text;
        return;
    }
    // A failed ASSERT leaves this function but not its caller, so a test with several fixtures
    // goes on to the next one.
    std::ifstream in{path};
    ASSERT_TRUE(in) << path << " is missing: write it with VELMORA_WRITE_PAGE_FIXTURES=1";
    std::stringstream stored;
    stored << in.rdbuf();
    // Both sides are parsed or held as ordered_json and dumped the same way. The order of keys
    // therefore counts, while the layout of the stored file does not.
    EXPECT_EQ(masked(ordered_json::parse(stored.str())).dump(2), masked(state).dump(2))
        << name << ": the bridge now builds another state; write the fixtures again and check the page tests";
}

// The vocabulary counts whole seconds, so the milliseconds are divided away: kNow - kHour is
// 1'797'397'500'000 and becomes 1'797'397'500.
VocabularyDate at(std::int64_t milliseconds)
{
    return VocabularyDate{std::chrono::seconds{milliseconds / 1000}};
}

// The account every signed-in fixture shows: its book and own words are stored before
// the model is built, the account's parts are set as a refresh would.
void storeBookAndWords(ModelHarness& harness)
{
    // The two entries differ on purpose in each field the page can sort or filter by: one is an
    // hour old and not mastered, the other was added three days ago, updated a day ago and is
    // mastered.
    const std::vector<VocabularyEntry> entries{
        {.id = "v-2",
            .word = "curiosity",
            .phonetic = "ˌkjʊəriˈɒsəti",
            .basicMeaning = "n. 好奇心",
            .contexts = {{.meaning = "求知欲",
                .sentence = "Curiosity is the engine of learning.",
                .translation = "好奇心是学习的引擎。"}},
            .addedAt = at(kNow - kHour),
            .updatedAt = at(kNow - kHour),
            .mastered = false},
        {.id = "v-1",
            .word = "patient",
            .phonetic = "ˈpeɪʃnt",
            .basicMeaning = "adj. 耐心的；n. 病人",
            .contexts = {{.meaning = "耐心的",
                .sentence = "A patient reader finds that every phrase makes sense.",
                .translation = "耐心的读者会发现每个短语都讲得通。"}},
            .addedAt = at(kNow - 3 * kDay),
            .updatedAt = at(kNow - kDay),
            .mastered = true},
    };
    // The account id here, in the key of the own words below and in accountParts must stay the
    // same, or the signed-in account would have no book or words to show.
    const auto book = VocabularyBook::file("acct-1", harness.folder.path() / "data");
    // An output stream does not create missing folders, so the parent has to exist first.
    std::filesystem::create_directories(book.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before a model is built.
    std::ofstream{book} << VocabularyBook::encode(entries);
    harness.store->set("words.acct-1",
        json::parse(R"([{"id":"w-1","text":"墨川","kind":"产品名"},{"id":"w-2","text":"张晓明","kind":"人名"}])"));
}

// Must run before the state is taken; signedIn and signedOut call it even before the model is
// made. One built-in and one USB device give the page a list with a real choice.
void useMicrophones(ModelHarness& harness)
{
    harness.microphones->set({
        {.uid = "alsa_input.pci-0000_00_1f.3.analog-stereo", .name = "内置麦克风"},
        {.uid = "alsa_input.usb-Headset-00.mono-fallback", .name = "USB 耳机"},
    });
}

// The login service answered: SMS sign-in, translation and the dictionary offered.
void serviceChecked(ModelHarness& harness, AppModel& model)
{
    // The check is a coroutine that waits for the network. It is spawned as a task here, so the
    // test can go on and play the service's part.
    auto check = [&model]() -> Awaitable<void> { co_await model.login().checkService(); };
    auto task = Task<void>::spawnCallable(harness.ui.executor(), std::move(check));
    // The first run takes the check up to its request, the answer is then supplied by path, and
    // the second run lets the check finish with it.
    harness.runUntilIdle();
    harness.answerPath("/v1/service-info", 200,
        R"({"capabilities":{"smsLogin":true,"registration":true,"translate":true,"dictionary":true},
            "program":{"trialDays":7,"referralBonusDays":3}})");
    harness.runUntilIdle();
    // Proves that the check used up the answer and is not still waiting. ASSERT needs a function
    // that returns void, which is why this helper gives nothing back.
    ASSERT_TRUE(task.isDone());
}

void accountParts(AppModel& model)
{
    ConsumerAccountSnapshot snapshot;
    snapshot.account
        = {.id = "acct-1", .phoneMask = "138****8000", .registeredAt = 1'788'228'000'000, .status = "active"};
    // This is midnight at the start of 1 January 2027 in Shanghai, 15 days, 9 hours and 55 minutes
    // after kNow.
    snapshot.quota.cycle.expiresAt = 1'798'732'800'000;
    // The amounts agree with each other: 20'000 free less 1'350 charged gives 18'650 settled. The
    // available amount is 650 lower, so the page cannot mix up the two without a visible change.
    snapshot.quota.voice
        = {.availableUnits = 18'000, .freeUnits = 20'000, .chargedDuringCycle = 1'350, .settledUnits = 18'650};
    // Again consistent: 200 free less 159 charged leaves 41.
    snapshot.quota.lookup = {.availableUnits = 41, .freeUnits = 200, .chargedDuringCycle = 159};
    // The trial ends 3 days, 19 hours and 55 minutes after kNow, so it is still running on the
    // page's clock.
    snapshot.trial = ConsumerTrial{.endsAt = 1'797'732'000'000, .active = true, .inviteBonusDays = 3};
    // Has to match the card list below: one unused card, with this same expiry.
    snapshot.cards = ConsumerCardSummary{.unused = 1, .nextExpiresAt = 1'799'978'400'000};
    // The invited total is the sum of the other three: 2 rewarded, 1 pending and 0 capped make 3.
    snapshot.referral = ConsumerReferral{
        .code = "MOCHUAN1", .invited = 3, .rewarded = 2, .pending = 1, .capped = 0, .inviteBonusDays = 3};
    // The testing accessors give references into the account, so plain assignment puts the parts
    // in place without any request.
    AccountTesting{model.account()}.snapshot() = snapshot;
    AccountTesting{model.account()}.devices() = std::vector<ConsumerDevice>{
        {.id = "device-this-one", .name = "我的 ThinkPad", .expiresAt = 1'803'859'200'000, .current = true},
        {.id = "device-office", .name = "办公室台式机", .expiresAt = 1'801'440'000'000, .current = false},
    };
    const ConsumerCard unused{.id = "card-1",
        .source = "referral",
        .issuedAt = 1'793'584'800'000,
        .expiresAt = 1'799'978'400'000,
        .state = "unused",
        .usedAt = std::nullopt,
        .reason = "invite",
        .invitee = "139****1234",
        .history = {}};
    // A card used before it expired, with an expiry that lies before kNow. The history entry
    // repeats usedAt, and its units rise from 120 and 3 to the full 20'000 and 200 of the quota
    // above.
    const ConsumerCard used{.id = "card-2",
        .source = "referral",
        .issuedAt = 1'790'906'400'000,
        .expiresAt = 1'796'176'800'000,
        .state = "used",
        .usedAt = 1'795'152'600'000,
        .reason = "invite",
        .invitee = std::nullopt,
        .history = {{.kind = "used",
            .at = 1'795'152'600'000,
            .before = ConsumerCard::Units{120, 3},
            .after = ConsumerCard::Units{20'000, 200}}}};
    AccountTesting{model.account()}.cardItems() = std::vector<ConsumerCard>{unused, used};
    // Every step set here is complete, so onboarding does not show in the other fixtures. The
    // Onboarding test replaces this value from its `arrange`.
    OnboardingProgress onboarding;
    onboarding.privacyAcknowledged = true;
    onboarding.practiceCompleted = true;
    onboarding.crossAppConfirmed = true;
    onboarding.permissionsSettled = true;
    model.onboarding = onboarding;
}

// A signed-in page (the main window's, or the panel's); `arrange` runs before "ready".
ordered_json signedIn(std::function<void(BridgeFixture&)> arrange = {}, bool panel = false,
    std::function<void(ModelHarness&)> prepare = {})
{
    BridgeFixture f;
    // `prepare` gets the harness while there is no model yet; it is the place for what the model
    // must find when it is built, such as permission answers.
    if (prepare)
        prepare(f.harness);
    storeBookAndWords(f.harness);
    useMicrophones(f.harness);
    f.model = f.harness.make();
    serviceChecked(f.harness, *f.model);
    f.harness.signIn(*f.model);
    f.harness.runUntilIdle();
    // Set only after the sign-in has run to its end, so that the sign-in's own work cannot
    // overwrite these parts.
    accountParts(*f.model);
    f.model->shortcuts().resetShortcut(ShortcutTarget::voice); // its message, as the settings page shows it
    f.harness.runUntilIdle();
    // Unlike in signedOut, this happens before the page is ready, so the change is already part of
    // the state the page receives on "ready".
    if (arrange)
        arrange(f);
    f.harness.runUntilIdle();
    f.makeReady(panel);
    // The state is copied before the loop below fails any pending read. In "panel-loading" the
    // object would otherwise show an error in place of the wait.
    auto state = f.lastState();
    // A read left waiting on purpose ends here, so that nothing outlives the model.
    while (f.harness.mouseWords->waitingReads() > 0) {
        f.harness.mouseWords->fail(MouseWordError{MouseWordError::Kind::unavailable});
        f.harness.runUntilIdle();
    }
    return state;
}

// Here `arrange` runs after "ready", because it may post page actions; the run that follows lets
// the resulting push become the last state.
ordered_json signedOut(std::function<void(BridgeFixture&)> arrange = {})
{
    BridgeFixture f;
    useMicrophones(f.harness);
    f.model = f.harness.make();
    serviceChecked(f.harness, *f.model);
    f.makeReady();
    if (arrange) {
        arrange(f);
        f.harness.runUntilIdle();
    }
    return f.lastState();
}

// A state of a real dictation over the dictation fixture's scripted voice service.
ordered_json dictation(std::function<void(FreshDictation&)> run)
{
    // The dictation fixture brings its own harness and model, so BridgeFixture cannot be used and
    // the page's host and coordinator are put together by hand.
    FreshDictation d;
    useMicrophones(d.harness);
    accountParts(*d.model);
    // The scenario plays out before a coordinator exists. The "ready" below is then answered with
    // the state the scenario ended in.
    run(d);
    auto host = std::make_shared<FakePageHost>(false);
    const auto coordinator = ApprovedInterface::Coordinator::create(d.model, host);
    host->post(R"({"action":"ready"})");
    d.run();
    const auto script = host->scripts.back();
    // Ends the bridge while the model and harness in `d` are still alive. The script was copied
    // first.
    coordinator->dismantle();
    const std::string prefix = "window.velmoraReceive(";
    // Cuts the JSON out of the call: 22 characters of prefix go at the front and the closing
    // bracket at the end. The last script must therefore be a state push, since a level or
    // recording script has another prefix.
    return ordered_json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
}

// Answers the lookup the model asked the service for, echoing its task.
void answerLookup(BridgeFixture& f)
{
    // The search runs from the newest request backwards, so when there were several lookups the
    // latest one is answered.
    const auto& requests = f.harness.transport->requests();
    const auto request
        = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.url.path() == "/v1/lookups"; });
    // Stops before the iterator is dereferenced when no lookup was sent.
    ASSERT_NE(request, requests.rend());
    const auto body = json::parse(*request->body);
    // The reply carries the id and word of the request itself. The delivery id is random, which
    // the comparison allows because UUIDs are masked.
    const auto reply
        = json{{"taskId", body["id"]}, {"attempt", 1}, {"deliveryId", randomUuid()}, {"policyVersion", "context-v1"},
            {"result",
                {{"word", body["word"]}, {"phonetic", "ˈendʒɪn"}, {"basicMeaning", "n. 发动机；引擎"},
                    {"meaning", "推动力，驱动因素"}, {"translation", "好奇心是学习的引擎。"}}}};
    f.harness.answerPath("/v1/lookups", 200, reply.dump());
    f.harness.runUntilIdle();
    // The delivery is recorded: the result stands alone.
    const auto ack = "/v1/lookups/" + body["id"].get<std::string>() + "/ack";
    f.harness.answerPath(ack, 200, json{{"taskId", body["id"]}, {"outcome", "delivered"}, {"chargedUnits", 1}}.dump());
    f.harness.runUntilIdle();
}

// The emoji makes the offset unit matter. "engine" starts at 24 when counted in UTF-16 units, as
// JavaScript does, because the emoji takes two; counted in code points it would be 23.
const std::string kPickedContext = "我读到 😀 Curiosity is the engine of learning.";

TEST(PageFixtures, SignedOutAndRegistration)
{
    writeOrCompare("signed-out", signedOut());
    writeOrCompare("register", signedOut([](BridgeFixture& f) {
        f.post({{"action", "loginMode"}, {"mode", "register"}, {"keep", true}});
        // Leaves 42.3 seconds of waiting on the page's pinned clock, a value that is not a whole
        // second, so the page's rounding is exercised.
        LoginTesting{f.model->login()}.smsRetryAt() = kNow + 42'300;
    }));
}

TEST(PageFixtures, LocalTestBuild)
{
    // The build's channel is read once per process: this state is built in a process of
    // its own, which installs the local-test bundle before anything reads it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed expectation in the child process is not seen by the parent. The child therefore
    // turns it into exit code 1, and the parent accepts only 0.
    EXPECT_EXIT(
        {
            ApplicationIdentity::installBundleForTesting(BundleInfo{
                .identifier = std::string{kLocalTestBundleID},
                .info = {{"version", "1.4.0"}, {"VelmoraBuildStamp", "20261216.1"}},
            });
            writeOrCompare("local-test", signedOut());
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PageFixtures, SignedInModes)
{
    writeOrCompare("signed-in", signedIn());
    writeOrCompare("demo", signedIn([](BridgeFixture& f) { LoginTesting{f.model->login()}.demoMode() = true; }));
    writeOrCompare(
        "fixture", signedIn([](BridgeFixture& f) { AccountTesting{f.model->account()}.fixtureSession() = true; }));
    writeOrCompare("update", signedIn([](BridgeFixture& f) {
        // Sets an offered version and a running check together, so one fixture covers both parts.
        // The digest is filler of the right length: 64 hex digits are 256 bits.
        f.model->updates().setForTesting(OfferedUpdate{.version = "1.5.0",
                                             .url = boost::urls::url{"https://velmora.example/1.5.0.vpkg"},
                                             .sha256 = std::string(64, 'a')},
            UpdateNotice{.stage = AppUpdater::Stage::Kind::checking});
    }));
}

TEST(PageFixtures, Onboarding)
{
    writeOrCompare("onboarding",
        signedIn(
            [](BridgeFixture& f) {
                // Replaces the completed progress from accountParts with one where only the
                // privacy step is done.
                OnboardingProgress onboarding;
                onboarding.privacyAcknowledged = true;
                f.model->onboarding = onboarding;
            },
            false,
            [](ModelHarness& harness) {
                // Given through `prepare`, so both permissions are already refused when the model
                // is made.
                harness.permissions.accessibilityPermitted = [] { return false; };
                harness.permissions.screenPermitted = [] { return false; };
            }));
}

TEST(PageFixtures, TheLookupPanel)
{
    writeOrCompare("panel-result",
        signedIn(
            [](BridgeFixture& f) {
                // The query starts the lookup, the run sends its request, and answerLookup then
                // plays the service through result and acknowledgement.
                f.model->mouseLookup().query("engine", kPickedContext, 24);
                f.harness.runUntilIdle();
                answerLookup(f);
            },
            true));
    writeOrCompare("panel-loading",
        signedIn(
            [](BridgeFixture& f) {
                f.model->mouseLookup().lookupAtMouse(); // the reader is left reading
            },
            true));
    writeOrCompare("panel-choose",
        signedIn(
            [](BridgeFixture& f) {
                f.model->mouseLookup().lookupAtMouse();
                f.harness.runUntilIdle();
                // The read has to be waiting before it can be answered, hence the run above. The
                // answer is a choice with the surrounding text and not a word, so the panel asks
                // the reader to pick one.
                f.harness.mouseWords->answer(PointedReading{
                    MouseChoice{.text = "中文 😀 the quick brown fox", .note = "鼠标在两个词之间，点一下想查的词"}});
            },
            true));
    writeOrCompare("panel-permission",
        signedIn(
            [](BridgeFixture& f) {
                f.model->mouseLookup().lookupAtMouse();
                f.harness.runUntilIdle();
                // Ends the read with the permission error, which gives the panel another state
                // than the `unavailable` used for cleaning up in signedIn.
                f.harness.mouseWords->fail(MouseWordError{MouseWordError::Kind::permission});
            },
            true));
}

TEST(PageFixtures, Dictation)
{
    writeOrCompare("recording", dictation([](FreshDictation& d) {
        d.model->dictation().startVoice();
        d.run();
        d.grantMicrophone();
        (void)d.openStream();
        // Time moves in steps of one second with a run after each, so work due along the way
        // happens at its own time. The recording ends up 1 minute 20 seconds long.
        for (int second = 0; second < 80; ++second) {
            d.harness.clock.advance(1s);
            d.run();
        }
    }));
    writeOrCompare("result", dictation([](FreshDictation& d) {
        d.pressAndRecord();
        d.harness.clock.advance(50ms);
        d.run();
        // The same sentence as the result's `text` below, not its `original`, which still has the
        // filler words.
        d.pasteShows("我们下周一上线新版本。");
        auto& channel = d.openStream();
        d.model->voice()->finish();
        d.run();
        // From here each answer releases the next stage: the finish, then the result, then its
        // confirmation, then the receipt. A run between them lets the model reach the point where
        // it waits again.
        channel.finishes.answer();
        d.run();
        channel.deliver(VoiceUpdate::Result{.original = "嗯那个我们下周一上线新版本",
            .text = "我们下周一上线新版本。",
            .deliveryId = FreshDictation::kDeliveryId});
        d.run();
        channel.confirmations.answer();
        d.run();
        d.deliverReceipt(channel);
        // Fifty steps of 100 ms let five seconds pass, so short timers after the delivery have run
        // out before the state is taken.
        for (int step = 0; step < 50; ++step) {
            d.harness.clock.advance(100ms);
            d.run();
        }
    }));
}

} // namespace
} // namespace velmora::testing
