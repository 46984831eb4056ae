/*
 * Checks the state object that the bridge sends to the page, first as a whole against a golden
 * file and then part by part. A test prepares the harness, lets it build a model, changes the
 * model through testing accessors, and reads the objects pushed to a fake host once the page has
 * said it is ready. Stored words, the book and permissions are put in place before the model is
 * made. Later changes reach the page only when the harness runs its queued work, so a run comes
 * before the next look at the state. The last tests cover text inserted into the program's own
 * page, which one push carries and then releases.
 */
#include "BridgeFixture.h"
#include "support/AccountTesting.h"
#include "support/LoginTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "identity/ApplicationIdentity.h"
#include "vocabulary/VocabularyBook.h"

namespace velmora::testing {
namespace {

using ApprovedInterface::Coordinator;
using nlohmann::ordered_json;

// Every test of this binary runs as the online build 1.4.0.
class OnlineBuild final : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test, so the identity is in place before a test
    // can read it.
    void SetUp() override
    {
        ApplicationIdentity::installBundleForTesting(BundleInfo{
            .identifier = std::string{kOnlineBundleID},
            .info = {{"version", "1.4.0"}, {"VelmoraBuildStamp", "20261216.1"}},
        });
    }
};
// The call has to happen before the tests start, and initialising this constant makes it happen.
// GoogleTest takes ownership of the environment and deletes it.
const auto* const kOnlineBuild = ::testing::AddGlobalTestEnvironment(new OnlineBuild);

// Takes the full file name with its extension, and falls back to the working directory when the
// variable is not set.
std::filesystem::path goldenFile(const char* name)
{
    const char* folder = std::getenv("VELMORA_BRIDGE_GOLDEN");
    return std::filesystem::path{folder ? folder : "."} / name;
}

// A file that cannot be opened gives an empty string. The golden test then fails as a difference
// and still writes out the actual object.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in{path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes seconds, while the account, device and card times in this file are in milliseconds.
VocabularyDate date(std::int64_t seconds)
{
    return VocabularyDate{std::chrono::seconds{seconds}};
}

// A signed-in account with every part of the user object, two devices, two cards, two
// vocabulary entries and two own words.
void signInFullAccount(BridgeFixture& f)
{
    // The second entry has no contexts and the first has one, so both the empty and the filled
    // list appear in the golden object.
    const std::vector<VocabularyEntry> entries{
        {.id = "curiosity",
            .word = "curiosity",
            .phonetic = "ˌkjʊəriˈɒsəti",
            .basicMeaning = "n. 好奇心",
            .contexts = {{.meaning = "求知欲",
                .sentence = "Curiosity is the engine of learning.",
                .translation = "好奇心是学习的引擎。"}},
            .addedAt = date(1'765'860'000),
            .updatedAt = date(1'765'863'600),
            .mastered = false},
        {.id = "patient",
            .word = "patient",
            .phonetic = "ˈpeɪʃnt",
            .basicMeaning = "adj. 耐心的",
            .contexts = {},
            .addedAt = date(1'765'600'000),
            .updatedAt = date(1'765'600'000),
            .mastered = true},
    };
    // The book and the words are stored under the account id that the snapshot below carries, and
    // before the model is made, so that sign-in finds them.
    const auto book = VocabularyBook::file("acct-1", f.harness.folder.path() / "data");
    std::filesystem::create_directories(book.parent_path());
    std::ofstream{book} << VocabularyBook::encode(entries);
    // One id is a string and the other a number, so the golden object also fixes how a stored id
    // of either type is sent.
    f.harness.store->set("words.acct-1",
        nlohmann::json::parse(
            R"([{"id":"w-1","text":"墨川","kind":"产品名"},{"id":2,"text":"张晓明","kind":"人名"}])"));

    // Has to come before make(), so that the model starts with these permissions and the result
    // does not depend on the machine.
    f.harness.permissions = noPermissions();
    f.model = f.harness.make();
    f.harness.signIn(*f.model);
    ConsumerAccountSnapshot snapshot;
    snapshot.account
        = {.id = "acct-1", .phoneMask = "138****8000", .registeredAt = 1'756'692'000'000, .status = "active"};
    snapshot.quota.cycle.expiresAt = 1'767'196'800'000;
    // The amounts fit together: 20'000 free less 1'350 charged is 18'650 settled. The available
    // amount differs from it, so a mix-up of the two would change the object.
    snapshot.quota.voice
        = {.availableUnits = 18'000, .freeUnits = 20'000, .chargedDuringCycle = 1'350, .settledUnits = 18'650};
    snapshot.quota.lookup = {.availableUnits = 41, .freeUnits = 200, .chargedDuringCycle = 159};
    snapshot.quota.phase = "trial"; // not sent
    // The trial has no end date, which covers the empty case. Its bonus of 3 days differs from the
    // 9 in the referral below, so taking one for the other would show.
    snapshot.trial = ConsumerTrial{.endsAt = std::nullopt, .active = true, .inviteBonusDays = 3};
    snapshot.cards = ConsumerCardSummary{.unused = 1, .nextExpiresAt = 1'768'442'400'000};
    snapshot.referral = ConsumerReferral{
        .code = "MOCHUAN1", .invited = 3, .rewarded = 2, .pending = 1, .capped = 0, .inviteBonusDays = 9};
    AccountTesting{f.model->account()}.snapshot() = snapshot;
    // One device is marked as current and the other has no mark at all, which is not the same
    // input as false.
    AccountTesting{f.model->account()}.devices() = std::vector<ConsumerDevice>{
        {.id = "device-this-one", .name = "我的 ThinkPad", .expiresAt = 1'772'323'200'000, .current = true},
        {.id = "device-office", .name = "办公室台式机", .expiresAt = 1'769'904'000'000, .current = std::nullopt},
    };
    ConsumerCard unused{.id = "card-1",
        .source = "referral",
        .issuedAt = 1'762'048'800'000,
        .expiresAt = 1'768'442'400'000,
        .state = "unused",
        .usedAt = std::nullopt,
        .reason = "invite",
        .invitee = "139****1234",
        .history = {}};
    // The history has one "issued" entry without units and two "used" entries with different
    // units. usedAt equals the time of the first "used" entry, so the golden object shows which
    // entry the units are taken from.
    ConsumerCard used{.id = "card-2",
        .source = "referral",
        .issuedAt = 1'759'370'400'000,
        .expiresAt = 1'764'640'800'000,
        .state = "used",
        .usedAt = 1'763'616'600'000,
        .reason = "invite",
        .invitee = std::nullopt,
        .history = {
            {.kind = "issued", .at = 1'759'370'400'000, .before = std::nullopt, .after = std::nullopt},
            {.kind = "used",
                .at = 1'763'616'600'000,
                .before = ConsumerCard::Units{120, 3},
                .after = ConsumerCard::Units{20'000, 200}},
            {.kind = "used",
                .at = 1'763'700'000'000,
                .before = ConsumerCard::Units{1, 1},
                .after = ConsumerCard::Units{2, 2}},
        }};
    // The order here is part of the test, since the golden object is compared as text.
    AccountTesting{f.model->account()}.cardItems() = std::vector<ConsumerCard>{unused, used};
    f.harness.runUntilIdle();
}

TEST(StateObject, SignedInAccountMatchesTheGoldenObjectKeyForKeyInOrder)
{
    BridgeFixture f;
    signInFullAccount(f);
    f.makeReady();
    const auto state = f.lastState();
    // The comparison is on the text itself, including indentation, key order and the final line
    // break. The golden file must therefore end with exactly one.
    const auto expected = readText(goldenFile("signed-in.json"));
    const auto actual = state.dump(2) + "\n";
    if (actual != expected) {
        // What this build sends, for a reviewer to compare (and to take over on purpose).
        const auto written = std::filesystem::path{::testing::TempDir()} / "signed-in.actual.json";
        // The file is written only on a difference, and under another name, so the golden file
        // itself is never changed by a test run.
        std::ofstream{written} << actual;
        ADD_FAILURE() << "the state differs from golden/signed-in.json; this build's object is in " << written;
    }
}

TEST(StateObject, SignedOutCarriesNoAccountPartsEvenWithLeftoverDevices)
{
    BridgeFixture f;
    f.model = f.harness.make();
    // Devices and a word list are present although nobody is signed in. Only the sign-in state may
    // decide whether the page gets them.
    AccountTesting{f.model->account()}.devices()
        = std::vector<ConsumerDevice>{{.id = "d", .name = "n", .expiresAt = 1, .current = true}};
    f.harness.store->set("words.acct-1", nlohmann::json::array());
    f.makeReady();
    const auto state = f.lastState();
    EXPECT_EQ(state["logged"], false);
    // The device list stays in the object as an empty array, while "user" and "words" are missing
    // altogether. The page has to handle both forms.
    EXPECT_EQ(state["devices"], ordered_json::array());
    EXPECT_FALSE(state.contains("user"));
    EXPECT_FALSE(state.contains("words"));
    EXPECT_TRUE(state["sessionID"].is_string());
    EXPECT_EQ(state["resultID"], "");
    EXPECT_EQ(state["result"], "");
    EXPECT_EQ(state["update"], nullptr);
}

TEST(StateObject, TheSessionIdentifierChangesWithEveryAccountClear)
{
    BridgeFixture f;
    f.makeReady();
    // Copied out as a string, because the next push brings a new object to compare it with.
    const auto first = f.lastState()["sessionID"].get<std::string>();
    f.harness.signIn(*f.model);
    // Signing in and clearing happen without a run between them; the run below then delivers the
    // state after the clear.
    f.model->account().clear();
    f.harness.runUntilIdle();
    EXPECT_NE(f.lastState()["sessionID"], first);
    // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first.size(), 36U);
}

TEST(StateObject, WordsThatAreNotAListOrObjectAreLeftOut)
{
    // Covers valid JSON of the wrong type: a string, a number and null. Each gets a fresh fixture,
    // as the words are stored before the model is made.
    for (const auto* stored : {R"("text")", "12", "null"}) {
        BridgeFixture f;
        f.harness.store->set("words.acct-1", nlohmann::json::parse(stored));
        f.model = f.harness.make();
        f.harness.signIn(*f.model);
        f.makeReady();
        // The user object proves that the account is signed in, so the missing words are due to
        // the stored value.
        EXPECT_TRUE(f.lastState().contains("user")) << stored;
        EXPECT_FALSE(f.lastState().contains("words")) << stored;
    }
}

TEST(StateObject, VocabularyIsSentOnChangeAndAgainAfterEveryReady)
{
    BridgeFixture f;
    f.harness.permissions = noPermissions();
    f.model = f.harness.make();
    f.harness.signIn(*f.model);
    f.makeReady();
    ASSERT_TRUE(f.lastState().contains("vocabulary"));
    // Changes something that has nothing to do with the book, which causes a new push. That push
    // leaves the vocabulary out, as this page already has it.
    AccountTesting{f.model->account()}.notice() = accountLine("unrelated");
    f.harness.runUntilIdle();
    EXPECT_FALSE(f.lastState().contains("vocabulary"));

    // A page that says "ready" again may have been reloaded and hold nothing, so it gets the whole
    // list although the book did not change.
    f.post({{"action", "ready"}});
    EXPECT_TRUE(f.lastState().contains("vocabulary"));

    // A change of the book: sent once more.
    f.model->vocabulary().remove("nothing-there"); // a save of the same list still counts as a change
    f.harness.runUntilIdle();
    EXPECT_TRUE(f.lastState().contains("vocabulary"));
}

TEST(StateObject, DemoModeNamesTheDemoUser)
{
    BridgeFixture f;
    f.model = f.harness.make();
    f.harness.signIn(*f.model);
    // The account is signed in the whole time; only this flag decides which name is sent. Turning
    // it off below must bring back the ordinary name with the next push.
    LoginTesting{f.model->login()}.demoMode() = true;
    f.makeReady();
    EXPECT_EQ(f.lastState()["user"]["name"], std::string{Coordinator::kDemoName});
    LoginTesting{f.model->login()}.demoMode() = false;
    f.harness.runUntilIdle();
    EXPECT_EQ(f.lastState()["user"]["name"], "内测用户");
}

TEST(StateObject, ScreenPermissionAskedIsReadFromTheStandardStoreInEveryBuild)
{
    BridgeFixture f;
    // The flag is stored in the harness's store and must be found there even though the build does
    // not own its preferences.
    f.harness.ownsPreferences = false;
    f.harness.permissions.screenPermitted = [] { return false; };
    f.harness.store->set(Coordinator::kScreenPermissionAskedKey, true);
    // The switch is on while the permission above is refused. With different answers, the checks
    // below would notice if one value were sent in place of the other.
    f.options.permissions.screenSwitchOn = [] { return true; };
    f.makeReady();
    EXPECT_EQ(f.lastState()["screenPermissionAsked"], true);
    EXPECT_EQ(f.lastState()["screenPermission"], false);
    EXPECT_EQ(f.lastState()["screenSwitchOn"], true);
}

TEST(StateObject, InviteDictionaryAndTranslationComeFromTheModel)
{
    BridgeFixture f;
    f.model = f.harness.make();
    f.harness.signIn(*f.model);
    LoginTesting{f.model->login()}.inviteOutcome()
        = InviteOutcomeNotice{.id = "io-1", .state = "rejected", .reason = "INVITE_CODE_INVALID"};
    // The arguments are the query, the busy flag, the notice and the answer; the first two and the
    // answer's id come back in the "dictionary" object below.
    f.model->dictionarySearch().setDictionaryForTesting("bank", false, DictionaryNotice{},
        DictionaryAnswer{.id = "D-1",
            .query = "bank",
            .items = {{.word = "bank",
                .phonetic = "/bæŋk/",
                .meaning = "河岸",
                .sentence = "We sat on the bank.",
                .translation = "我们坐在河岸上。"}}});
    // The source has two leading spaces and a line break. Both must come back unchanged in
    // "translation" and "translateNoticeFor", so trimming anywhere on the way would fail the test.
    f.model->dictionarySearch().setTranslationForTesting(
        Translation{.source = "  河岸\n", .text = "river bank", .from = "zh", .to = "en"}, false,
        TranslateNotice{.kind = TranslateNotice::Kind::failed, .source = "  河岸\n"});
    f.makeReady();
    const auto state = f.lastState();
    // ordered_json keeps its members in a list, so this comparison covers the order of the keys as
    // well as their values.
    EXPECT_EQ(state["inviteOutcome"],
        (ordered_json{{"id", "io-1"}, {"state", "rejected"}, {"reason", "INVITE_CODE_INVALID"}}));
    EXPECT_EQ(state["dictionary"], ordered_json::parse(R"({"busy":false,"query":"bank","notice":"","id":"D-1","items":[
        {"word":"bank","phonetic":"/bæŋk/","meaning":"河岸","sentence":"We sat on the bank.","translation":"我们坐在河岸上。"}]})"));
    EXPECT_EQ(state["translateNotice"], "翻译没有完成，请稍后再试。");
    EXPECT_EQ(state["translateNoticeFor"], "  河岸\n");
    EXPECT_EQ(state["translation"],
        ordered_json::parse(R"({"source":"  河岸\n","text":"river bank","from":"zh","to":"en"})"));
    // The translation goes after the account's parts and before a lookup result.
    std::vector<std::string> keys;
    for (const auto& item : state.items())
        keys.push_back(item.key());
    // This state has no lookup result, so the translation is the very last key, right behind the
    // user.
    EXPECT_EQ(keys.back(), "translation");
    EXPECT_EQ(keys[keys.size() - 2], "user");

    // An account change resets them, and the page sees that at once.
    f.model->account().clear();
    f.harness.runUntilIdle();
    // After the reset the dictionary is still sent, with an empty id and list, but the translation
    // key is gone completely.
    EXPECT_EQ(f.lastState()["dictionary"]["id"], "");
    EXPECT_EQ(f.lastState()["dictionary"]["items"], ordered_json::array());
    EXPECT_FALSE(f.lastState().contains("translation"));
}

TEST(StateObject, TheOwnPageInsertIsSentOnceByTheMainWindow)
{
    BridgeFixture f;
    f.makeReady();
    // The page is ready and visible, so the next run pushes the insert at once and then releases
    // it, which causes one more push.
    f.model->dictation().setOwnPageInsertForTesting(Dictation::OwnPageInsert{.id = "I-1", .text = "第一句。"});
    f.harness.runUntilIdle();
    const auto all = f.states();
    // At least three objects are expected: the answer to "ready", the one with the insert and the
    // one after its release. The check also protects the index below.
    ASSERT_GE(all.size(), 3U);
    EXPECT_EQ(all[all.size() - 2]["insertOwn"], (ordered_json{{"id", "I-1"}, {"text", "第一句。"}}));
    // The push that carried it let go of it; the next object has no insert.
    EXPECT_FALSE(f.model->dictation().ownPageInsert().get());
    EXPECT_FALSE(all.back().contains("insertOwn"));
}

TEST(StateObject, ANewerInsertMadeMeanwhileIsKept)
{
    BridgeFixture f;
    f.makeReady();
    f.model->dictation().setOwnPageInsertForTesting(Dictation::OwnPageInsert{.id = "I-1", .text = "第一句。"});
    // Sent by hand and without a run, so the release is still waiting in the queue when the second
    // insert is set.
    f.coordinator->sendState(); // carries I-1 and queues its release
    f.host->setVisible(false); // I-2 is not sent before that release runs
    // Both inserts have the same text and differ only in their id. The queued release for I-1 must
    // therefore go by the id, or it would throw away I-2 unsent.
    f.model->dictation().setOwnPageInsertForTesting(Dictation::OwnPageInsert{.id = "I-2", .text = "第一句。"});
    f.harness.runUntilIdle();
    ASSERT_TRUE(f.model->dictation().ownPageInsert().get());
    EXPECT_EQ(f.model->dictation().ownPageInsert().get()->id, "I-2");
}

TEST(StateObject, APanelPushNeverTakesTheInsertMeantForTheHiddenMainWindow)
{
    BridgeFixture f;
    f.makeReady(); // the main window
    // make(true) below puts the panel's coordinator and host into the fixture, so the main
    // window's are kept here to stay alive and to be checked later.
    auto window = f.coordinator;
    auto windowHost = f.host;
    windowHost->setVisible(false);
    f.harness.runUntilIdle();
    f.make(true); // the lookup panel's page over the same model
    f.post({{"action", "ready"}});

    f.model->dictation().setOwnPageInsertForTesting(Dictation::OwnPageInsert{.id = "I-1", .text = "说给试一试的话。"});
    f.harness.runUntilIdle();
    // lastState() now reads from the panel's host, as make(true) replaced the main window's.
    EXPECT_TRUE(f.lastState().contains("insertOwn")); // the panel saw it
    ASSERT_TRUE(f.model->dictation().ownPageInsert().get()) << "the panel's push took the practice box's text";

    // The main window shows again: its page gets the insert, then it is gone.
    const auto windowScripts = windowHost->scripts.size();
    // The number of scripts was noted before this call, so the entry at that index is the first
    // one sent after the window shows again. That first push must already carry the insert.
    windowHost->setVisible(true);
    f.harness.runUntilIdle();
    ASSERT_GT(windowHost->scripts.size(), windowScripts);
    EXPECT_NE(windowHost->scripts[windowScripts].find("说给试一试的话。"), std::string::npos);
    EXPECT_FALSE(f.model->dictation().ownPageInsert().get());
    // The fixture points to the panel's coordinator by now, so the main window's has to be ended
    // by hand.
    window->dismantle();
}

// `info` is the bundle information as JSON text; it also labels a failure.
struct VersionCase {
    const char* info;
    PackageChannel channel;
    const char* expected;
};

TEST(StateObject, VersionLabelShowsTheStampOnlyInTheLocalTestBuild)
{
    // The stamp is added only for the local test build, and only when it is not empty. Without a
    // version the separator still stands before the stamp, giving " · s1", and a version that is a
    // number counts as missing.
    for (const auto& c : {
             VersionCase{R"({"version":"1.4.0","VelmoraBuildStamp":"s1"})", PackageChannel::localTest, "1.4.0 · s1"},
             VersionCase{R"({"version":"1.4.0","VelmoraBuildStamp":"s1"})", PackageChannel::online, "1.4.0"},
             VersionCase{R"({"version":"1.4.0","VelmoraBuildStamp":""})", PackageChannel::localTest, "1.4.0"},
             VersionCase{R"({"version":"1.4.0"})", PackageChannel::localTest, "1.4.0"},
             VersionCase{R"({"VelmoraBuildStamp":"s1"})", PackageChannel::localTest, " · s1"},
             VersionCase{R"({"version":7})", PackageChannel::online, ""},
             VersionCase{R"({})", PackageChannel::online, ""},
         }) {
        EXPECT_EQ(Coordinator::versionLabel(nlohmann::json::parse(c.info), c.channel), c.expected) << c.info;
    }
}

} // namespace
} // namespace velmora::testing
