/*
 * Takes LookupCoordinator through whole lookups with a scripted service and executors run by hand,
 * checking notice, result, callbacks and cache between steps. A lookup passes from query to a
 * creation at the service, then a delivery, a dictionary read, a confirmation and the charge.
 * Queued work moves on when a test calls runUntilIdle, which lets a test cancel, clear or destroy
 * the coordinator between two steps. Table cases mostly reuse the fixture's coordinator and
 * service, so they compare counts with values taken before the case.
 */
#include "lookup/LookupCoordinator.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "client/ConsumerServiceClient.h"
#include "client/HttpTransport.h"
#include "service/NetworkReachability.h"
#include "support/Digest.h"
#include "support/FakeLookupService.h"
#include "support/ManualExecutor.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

using testing::FakeLookupService;
using Force = LookupCoordinator::Force;
using Regenerate = LookupCoordinator::Regenerate;
using Kind = ConsumerServiceError::Kind;

// These texts are written out again instead of being read from the coordinator, so a change of
// wording there fails here until both agree.
const std::string kStart = "输入单词和它所在的句子后查词。";
const std::string kSignIn = "请先登录。";
const std::string kRejected = "单词或句子太长了，请缩短后再查。";
const std::string kCached = "刚刚查过这个词，直接用上次的结果，不占用次数。";
const std::string kOffline = "没有连接网络。请连上 Wi-Fi 或其他网络后再试，这次没有占用次数。";
const std::string kRequesting = "正在查词…";
const std::string kConfirming = "结果出来了，正在记录次数…";
const std::string kCharged = "查好了，本次用了 1 次。";
const std::string kKept = "结果已保留。次数没记录成功，可在\u201c我的账号\u201d刷新查看。";
const std::string kQuota = "查词次数用完了，刷新后可以继续。已经查到的结果还能看。";
const std::string kUnavailable
    = "墨川服务暂时没有响应。你的网络是通的，多半是我们这边的问题，请稍后再试。没成功的查询不占用次数。";
const std::string kGeneric = "没查成功，请再试一次。没成功的查询不占用次数。";
const std::string kCancelled = "已取消。";

const std::string kSentence = "The ship sailed at dawn.";

// Phonetic and basic meaning stay unset. Without a dictionary the coordinator shows the result
// unchanged, so tests can compare with this value directly; with one, whatever appears in those
// two fields came from the file.
LookupResult explanation(const std::string& word, const std::string& meaning = "a large boat")
{
    return LookupResult{.word = word, .meaning = meaning, .translation = "船在黎明时启航。"};
}

// A dictionary file made by SQL, the way the build's own could have been made.
class DictionaryFile {
public:
    // The three rows cover the ways an entry can be filled: "ship" has both phonetic and meaning,
    // "quay" lacks a meaning and "hmm" lacks a phonetic. Failures are recorded with EXPECT, as
    // ASSERT returns from the function and cannot be used in a constructor.
    DictionaryFile()
    {
        sqlite3* database = nullptr;
        EXPECT_EQ(sqlite3_open(path().c_str(), &database), SQLITE_OK);
        const auto* sql = R"(
            create table words(word text, ipa text, meaning text, lemma text);
            insert into words values ('ship', 'ʃɪp', 'n. 船', '');
            insert into words values ('quay', 'kiː', '', '');
            insert into words values ('hmm', '', 'int. 嗯', '');
        )";
        EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed here so that the dictionary later opens a finished file with no other connection
        // on it.
        sqlite3_close(database);
    }

    [[nodiscard]] std::filesystem::path path() const { return m_folder / "dictionary.sqlite"; }
    // Returns null after recording the failure, so a test goes on without a dictionary instead of
    // dereferencing an empty optional.
    [[nodiscard]] std::shared_ptr<LocalDictionary> open() const
    {
        auto opened = LocalDictionary::open(path());
        EXPECT_TRUE(opened);
        return opened ? std::make_shared<LocalDictionary>(std::move(*opened)) : nullptr;
    }

private:
    testing::TempDirectory m_folder;
};

// Gives each test a coordinator already attached to the fake service, and records what its
// callbacks report in told and completions.
class LookupCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lookup.onResult
            = [this](const LookupResult& result, const std::string& context) { told.emplace_back(result, context); };
        lookup.onCompletion = [this] { ++completions; };
        // Without an attached service a query is ignored, so this comes before any test body runs.
        lookup.attach(service);
    }

    // A lookup left waiting ends here: a coroutine still queued when the executor goes
    // away is never freed.
    void TearDown() override
    {
        // Force is needed because a plain cancel leaves a lookup that is confirming running.
        lookup.cancel(Force::yes);
        ui.runUntilIdle();
    }

    // The task identifier of the latest lookup sent.
    [[nodiscard]] std::string task() const { return service->creations().back().id; }

    // Starts a lookup and runs until its creation waits at the service.
    void start(const std::string& word, const std::string& context = kSentence)
    {
        // The request leaves only when the executor runs. A cached word, a refused input or a busy
        // coordinator sends nothing, and task() would then still name an earlier lookup.
        lookup.query(word, context);
        ui.runUntilIdle();
    }

    // A whole lookup that is delivered and charged.
    void charged(
        const std::string& word, const std::string& context = kSentence, const std::string& meaning = "a large boat")
    {
        // Each answer needs its own run: the delivery must be processed before a confirmation
        // exists for charge() to answer.
        start(word, context);
        service->deliver(explanation(word, meaning));
        ui.runUntilIdle();
        service->charge();
        ui.runUntilIdle();
        // ASSERT returns from this helper alone, so the calling test carries on after a failure
        // here.
        ASSERT_EQ(lookup.notice(), kCharged);
    }

    // Both flags are checked because they overlap: while waiting for the delivery only busy is
    // set, while confirming both are.
    void expectIdle() const
    {
        EXPECT_FALSE(lookup.busy());
        EXPECT_FALSE(lookup.confirming());
    }

    // Declared before lookup, which is built from ui and reachability. Members are destroyed in
    // reverse order, so the executor outlives the coordinator that refers to it.
    ManualExecutor ui;
    std::shared_ptr<FakeLookupService> service = std::make_shared<FakeLookupService>();
    std::shared_ptr<NetworkReachability> reachability = NetworkReachability::make();
    // The second executor is the one for dictionary reads. Passing ui twice lets a single
    // runUntilIdle carry a lookup through the read as well.
    LookupCoordinator lookup{ui, ui, reachability};

    // Tests that never call this still get their lookups sent: a path not yet reported does not
    // count as offline.
    void setOnline(bool online) { reachability->pathUpdated(online ? PathStatus::satisfied : PathStatus::unsatisfied); }
    std::vector<std::pair<LookupResult, std::string>> told;
    int completions = 0;
};

TEST_F(LookupCoordinatorTest, StartsEmptyAndNeedsAServiceToLookUp)
{
    // The fixture's own coordinator is already attached, so the state before any attach needs a
    // new one.
    LookupCoordinator fresh{ui, ui, NetworkReachability::make()};
    EXPECT_EQ(fresh.notice(), kStart);
    EXPECT_FALSE(fresh.busy());
    EXPECT_FALSE(fresh.confirming());
    EXPECT_EQ(fresh.result(), std::nullopt);
    EXPECT_EQ(fresh.resultID(), std::nullopt);
    EXPECT_EQ(fresh.context(), "");

    fresh.query("ship", kSentence);
    ui.runUntilIdle();
    EXPECT_EQ(fresh.notice(), kStart);
    EXPECT_FALSE(fresh.busy());

    // Attaching null is the signed-out state and differs from never having attached: the notice
    // changes to the sign-in text, though queries are ignored in both.
    fresh.attach(nullptr);
    EXPECT_EQ(fresh.notice(), kSignIn);
    fresh.query("ship", kSentence);
    ui.runUntilIdle();
    EXPECT_EQ(fresh.notice(), kSignIn);
    EXPECT_TRUE(service->creations().empty());
}

TEST_F(LookupCoordinatorTest, ShowsTheEnrichedResultAtOnceAndThenRecordsTheCharge)
{
    DictionaryFile file;
    // Set after attach and still in effect, as the dictionary is consulted when a delivery
    // arrives.
    lookup.dictionary = file.open();
    int announcements = 0;
    lookup.changed().connect([&] { ++announcements; });

    lookup.query(" \n ship\t\n", "  The ship sailed.  ");
    // Checked before the executor runs: the flags, notice and context change inside query itself,
    // so the window can react at once.
    EXPECT_TRUE(lookup.busy());
    EXPECT_FALSE(lookup.confirming());
    EXPECT_EQ(lookup.notice(), kRequesting);
    EXPECT_EQ(lookup.context(), "  The ship sailed.  ");
    EXPECT_EQ(lookup.result(), std::nullopt);
    // Only that listeners were told matters here; how many announcements one query makes is left
    // open.
    EXPECT_GT(announcements, 0);
    ui.runUntilIdle();

    // The word goes out trimmed, the sentence exactly as given, under a fresh task UUID.
    ASSERT_EQ(service->creations().size(), 1U);
    EXPECT_EQ(service->creations()[0].word, "ship");
    EXPECT_EQ(service->creations()[0].context, "  The ship sailed.  ");
    EXPECT_TRUE(isUuid(task()));

    // Built by hand instead of with deliver(), because its deliveryId is needed to check the
    // confirmation below.
    const auto delivery = FakeLookupService::deliveryFor(task(), explanation("ship"));
    service->answerCreation(delivery);
    ui.runUntilIdle();

    // The service sent neither of these fields; both come from the "ship" row of the file.
    auto enriched = explanation("ship");
    enriched.phonetic = "ʃɪp";
    enriched.basicMeaning = "n. 船";
    EXPECT_EQ(lookup.result(), enriched);
    EXPECT_EQ(lookup.resultID(), task());
    EXPECT_TRUE(lookup.busy());
    EXPECT_TRUE(lookup.confirming());
    EXPECT_EQ(lookup.notice(), kConfirming);
    // onResult fires with the delivery, before the charge is known, while onCompletion waits for
    // the end. That is why completions is still 0 here.
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].first, enriched);
    EXPECT_EQ(told[0].second, "  The ship sailed.  ");
    EXPECT_EQ(completions, 0);
    ASSERT_EQ(service->confirmations().size(), 1U);
    // A confirmation has to name the task and the delivery together. The extra parentheses keep
    // the macro from splitting the braces at the comma.
    EXPECT_EQ(service->confirmations()[0], (FakeLookupService::Confirmation{task(), delivery.deliveryId}));

    service->charge();
    ui.runUntilIdle();
    EXPECT_EQ(lookup.notice(), kCharged);
    expectIdle();
    EXPECT_EQ(lookup.result(), enriched);
    EXPECT_EQ(lookup.resultID(), task());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(told.size(), 1U);
    EXPECT_TRUE(service->cancellations().empty());
    // The receipt is read separately only when a confirmation fails, so an ordinary charge must
    // not ask for it.
    EXPECT_TRUE(service->receiptReads().empty());
    EXPECT_EQ(lookup.cacheSizeForTesting(), 1U);
}

TEST_F(LookupCoordinatorTest, EachLookupHasItsOwnUpperCaseTaskIdentifier)
{
    // Two different words, since a repeat of "ship" in the same sentence would be answered from
    // the cache and send nothing.
    charged("ship");
    charged("sail");
    ASSERT_EQ(service->creations().size(), 2U);
    const auto& first = service->creations()[0].id;
    const auto& second = service->creations()[1].id;
    EXPECT_NE(first, second);
    for (const auto& id : {first, second}) {
        EXPECT_TRUE(isUuid(id));
        // Digits and dashes pass, and so do capitals; a single lower-case hexadecimal letter
        // fails.
        EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;
    }
}

TEST_F(LookupCoordinatorTest, RejectsABlankOrOverlongInputAndKeepsWhatIsShown)
{
    // One such character takes three bytes, so the string has 200 code points and 300 bytes. It
    // passes the limit of 100 only if the count goes by the characters a reader sees.
    std::string composed100; // 100 characters of two code points each
    for (int index = 0; index < 100; ++index)
        composed100 += "e\u0301";
    // Each of these takes three bytes in UTF-8, so 6000 bytes must still count as 2000 characters.
    std::string chinese2000;
    for (int index = 0; index < 2000; ++index)
        chinese2000 += "船";

    const struct {
        const char* why;
        std::string word;
        std::string context;
        bool sent;
    } cases[] = {
        {"blank word", "   ", kSentence, false},
        {"only line ends", "\n\r\n", kSentence, false},
        {"empty word", "", kSentence, false},
        {"101 characters", std::string(101, 'a'), kSentence, false},
        {"context of 2001 characters", "ship", std::string(2001, 'x'), false},
        {"101 composed characters", composed100 + "e\u0301", kSentence, false},
        {"2001 Chinese characters", "ship", chinese2000 + "船", false},
        {"100 characters and 2000 of context", std::string(100, 'a'), std::string(2000, 'x'), true},
        {"100 composed characters", composed100, kSentence, true},
        {"2000 Chinese characters", "ship", chinese2000, true},
        {"101 characters once trimmed to 100", " " + std::string(100, 'a') + "\n", kSentence, true},
    };
    // Both limits include their end: 100 characters of word and 2000 of sentence pass, one more is
    // refused. The word is trimmed before it is counted, so a space, 100 letters and a line end,
    // 102 characters in all, are accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        lookup.attach(service); // an empty cache: the lookup below reaches the service
        // Puts a known result on show, so that a refusal can be seen to leave it alone.
        charged("sail", "We sail today.");
        const auto sentBefore = service->creations().size();
        const auto shownID = lookup.resultID();
        lookup.query(c.word, c.context);
        ui.runUntilIdle();
        if (c.sent) {
            EXPECT_EQ(service->creations().size(), sentBefore + 1);
            EXPECT_EQ(lookup.notice(), kRequesting);
            // Ends the accepted lookup so that it is not still waiting when the next case begins.
            lookup.cancel(Force::yes);
            ui.runUntilIdle();
            continue;
        }
        // Only the notice changes: what is shown stays.
        EXPECT_EQ(service->creations().size(), sentBefore);
        EXPECT_EQ(lookup.notice(), kRejected);
        EXPECT_EQ(lookup.result(), explanation("sail"));
        EXPECT_EQ(lookup.context(), "We sail today.");
        EXPECT_EQ(lookup.resultID(), shownID);
        expectIdle();
    }
}

TEST_F(LookupCoordinatorTest, IgnoresAQueryWhileALookupRuns)
{
    start("ship");
    lookup.query("sail", "We sail today.");
    ui.runUntilIdle();
    EXPECT_EQ(service->creations().size(), 1U);
    EXPECT_EQ(lookup.notice(), kRequesting);
    EXPECT_EQ(lookup.context(), kSentence);

    // Also while confirming, and also an input that would be rejected.
    service->deliver(explanation("ship"));
    ui.runUntilIdle();
    // This would give the rejection notice if the input were checked first. Being busy comes
    // before any check, so the running lookup keeps its notice.
    lookup.query("   ", kSentence);
    lookup.query("ship", kSentence);
    ui.runUntilIdle();
    EXPECT_EQ(service->creations().size(), 1U);
    EXPECT_EQ(lookup.notice(), kConfirming);
}

TEST_F(LookupCoordinatorTest, AnswersARepeatFromTheCacheWithoutUsingTheService)
{
    charged("ship");
    const auto firstID = lookup.resultID();
    const auto shown = lookup.result();

    // Offline too: the cache needs no network.
    setOnline(false);
    // Seeded with the identifier of the charged result, so a cached answer that reused it would
    // fail to insert and be caught in the first round.
    std::set<std::string> ids{*firstID};
    for (int repeat = 0; repeat < 3; ++repeat) {
        lookup.query("ship", kSentence);
        // No executor has run since the query: a cached answer is complete when query returns.
        EXPECT_EQ(lookup.notice(), kCached);
        EXPECT_EQ(lookup.result(), shown);
        EXPECT_EQ(lookup.context(), kSentence);
        ASSERT_TRUE(lookup.resultID());
        EXPECT_TRUE(isUuid(*lookup.resultID()));
        EXPECT_TRUE(ids.insert(*lookup.resultID()).second) << "every answer gets its own identifier";
        expectIdle();
    }
    ui.runUntilIdle();
    EXPECT_EQ(service->creations().size(), 1U);
    // Neither callback fires for a cached answer; both counts still stem from the first lookup.
    EXPECT_EQ(told.size(), 1U);
    EXPECT_EQ(completions, 1);
}

TEST_F(LookupCoordinatorTest, OnlyTheSameWordInTheSameSentenceIsARepeat)
{
    // The key is the trimmed word plus the untouched sentence, compared by exact letters. White
    // space around the word therefore makes no difference, while one more space in the sentence
    // does.
    const struct {
        const char* why;
        std::string word;
        std::string context;
        bool cached;
    } cases[] = {
        {"the same", "ship", kSentence, true},
        {"the word with white space around it", "  ship\n", kSentence, true},
        {"another sentence", "ship", "The ship sank.", false},
        {"one more space in the sentence", "ship", kSentence + " ", false},
        {"another letter case", "Ship", kSentence, false},
    };
    charged("ship");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto sentBefore = service->creations().size();
        lookup.query(c.word, c.context);
        ui.runUntilIdle();
        EXPECT_EQ(lookup.notice() == kCached, c.cached);
        EXPECT_EQ(service->creations().size(), sentBefore + (c.cached ? 0 : 1));
        // Stops the uncached lookups before they are charged, so the cache holds the first "ship"
        // alone for each case. After a cached answer nothing is running and this has nothing to
        // stop.
        lookup.cancel(Force::yes);
        ui.runUntilIdle();
    }
}

TEST_F(LookupCoordinatorTest, RegenerateAsksAgainAndReplacesTheCachedResult)
{
    charged("ship", kSentence, "a large boat");
    // Without Regenerate::yes this query would be answered from the cache with "a large boat".
    lookup.query("ship", kSentence, Regenerate::yes);
    ui.runUntilIdle();
    ASSERT_EQ(service->creations().size(), 2U);
    service->deliver(explanation("ship", "a vessel"));
    ui.runUntilIdle();
    service->charge();
    ui.runUntilIdle();
    // Same word and sentence, so the new result takes the old entry's place instead of adding a
    // second one.
    EXPECT_EQ(lookup.cacheSizeForTesting(), 1U);

    lookup.query("ship", kSentence);
    EXPECT_EQ(lookup.notice(), kCached);
    EXPECT_EQ(lookup.result(), explanation("ship", "a vessel"));
}

TEST_F(LookupCoordinatorTest, OfflineRefusesBeforeSendingAndKeepsTheSentence)
{
    charged("ship");
    setOnline(false);
    lookup.query("sail", "We sail today.");
    ui.runUntilIdle();
    EXPECT_EQ(lookup.notice(), kOffline);
    // An offline refusal removes the result on show, unlike a rejected input. The context stays
    // that of the earlier lookup; the sentence of the refused one is not taken over.
    EXPECT_EQ(lookup.result(), std::nullopt);
    EXPECT_EQ(lookup.resultID(), std::nullopt);
    EXPECT_EQ(lookup.context(), kSentence);
    expectIdle();
    EXPECT_EQ(service->creations().size(), 1U);
    // The one completion belongs to the charged lookup: a query refused before sending does not
    // complete.
    EXPECT_EQ(completions, 1);
}

TEST_F(LookupCoordinatorTest, RejectsADeliveryThatDoesNotAnswerTheRequest)
{
    // Each row changes one field of a delivery that would otherwise be accepted. The attempt fails
    // on either side of 1, and policy and word are compared with their letter case.
    const struct {
        const char* why;
        std::function<void(LookupDelivery&)> spoil;
    } cases[] = {
        {"another task", [](LookupDelivery& d) { d.taskId = randomUuid(); }},
        {"a second attempt", [](LookupDelivery& d) { d.attempt = 2; }},
        {"attempt 0", [](LookupDelivery& d) { d.attempt = 0; }},
        {"another policy", [](LookupDelivery& d) { d.policyVersion = "context-v2"; }},
        {"the policy in capitals", [](LookupDelivery& d) { d.policyVersion = "CONTEXT-V1"; }},
        {"the word in another letter case", [](LookupDelivery& d) { d.result.word = "Ship"; }},
        {"another word", [](LookupDelivery& d) { d.result.word = "sheep"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto completionsBefore = completions;
        const auto cancelsBefore = service->cancellations().size();
        start("ship");
        auto delivery = FakeLookupService::deliveryFor(task(), explanation("ship"));
        c.spoil(delivery);
        service->answerCreation(delivery);
        ui.runUntilIdle();

        EXPECT_EQ(lookup.notice(), kGeneric);
        EXPECT_EQ(lookup.result(), std::nullopt);
        EXPECT_EQ(lookup.resultID(), std::nullopt);
        expectIdle();
        EXPECT_TRUE(told.empty());
        // A failure ends the lookup and counts as a completion, but onResult stays silent because
        // nothing was shown.
        EXPECT_EQ(completions, completionsBefore + 1);
        // The service has already made a delivery for this task, so the coordinator cancels it
        // there instead of confirming it.
        ASSERT_EQ(service->cancellations().size(), cancelsBefore + 1);
        EXPECT_EQ(service->cancellations().back(), task());
        EXPECT_TRUE(service->confirmations().empty());
        EXPECT_EQ(lookup.cacheSizeForTesting(), 0U);
    }
}

TEST_F(LookupCoordinatorTest, AFailureBeforeAnyResultSaysWhatWentWrong)
{
    // Wrapping each error in an exception_ptr lets service errors, transport errors and unrelated
    // exceptions share one table column.
    const auto server = [](const char* code) { return std::make_exception_ptr(ConsumerServiceError::server(code)); };
    const auto kind = [](Kind k) { return std::make_exception_ptr(ConsumerServiceError{k}); };
    const auto transport = [](TransportError::Kind k) {
        return std::make_exception_ptr(TransportError{k, "scripted"});
    };
    // The rows fix an order of precedence. A used-up quota is reported even when offline;
    // otherwise being offline hides the service's own error; after that comes unavailable, and the
    // generic text takes the rest. A notConnected transfer counts as offline although the
    // reachability still says online. Server codes are compared with their letter case.
    const struct {
        const char* why;
        std::exception_ptr error;
        bool online;
        std::string notice;
    } cases[] = {
        {"quota used up", server("QUOTA_EXHAUSTED"), true, kQuota},
        {"quota used up while offline", server("QUOTA_EXHAUSTED"), false, kQuota},
        {"service unavailable", server("SERVICE_UNAVAILABLE"), true, kUnavailable},
        {"the unavailable code in lower case", server("service_unavailable"), true, kGeneric},
        {"the transfer failed", kind(Kind::network), true, kUnavailable},
        {"a time-out on the way", transport(TransportError::Kind::timedOut), true, kUnavailable},
        {"no network on the way", transport(TransportError::Kind::notConnected), true, kOffline},
        {"another server code", server("ACCOUNT_UNAVAILABLE"), true, kGeneric},
        {"the empty server code", server(""), true, kGeneric},
        {"a refused session", kind(Kind::invalidSession), true, kGeneric},
        {"a reply we cannot take", kind(Kind::invalidResponse), true, kGeneric},
        {"something else entirely", std::make_exception_ptr(std::runtime_error{"odd"}), true, kGeneric},
        {"a reply we cannot take, gone offline", kind(Kind::invalidResponse), false, kOffline},
        {"service unavailable, gone offline", server("SERVICE_UNAVAILABLE"), false, kOffline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The case before may have ended offline, and then start() would be refused before sending
        // anything.
        setOnline(true);
        const auto completionsBefore = completions;
        start("ship");
        // Changed only after the request has left, so the network state is judged when the failure
        // arrives and not when the lookup began.
        setOnline(c.online);
        service->failCreation(c.error);
        ui.runUntilIdle();
        EXPECT_EQ(lookup.notice(), c.notice);
        EXPECT_EQ(lookup.result(), std::nullopt);
        expectIdle();
        EXPECT_EQ(completions, completionsBefore + 1);
        // The task is cancelled at the service after every kind of failure, since the client
        // cannot tell how far the service got.
        EXPECT_EQ(service->cancellations().back(), task());
    }
    EXPECT_TRUE(told.empty());
}

TEST_F(LookupCoordinatorTest, AFailedCancellationDoesNotHoldUpTheEnd)
{
    // The clean-up request fails too. Its network error must not replace the quota notice, and the
    // lookup still has to complete.
    service->failCancellations(std::make_exception_ptr(ConsumerServiceError{Kind::network}));
    start("ship");
    service->failCreation(ConsumerServiceError::server("QUOTA_EXHAUSTED"));
    ui.runUntilIdle();
    EXPECT_EQ(lookup.notice(), kQuota);
    expectIdle();
    EXPECT_EQ(completions, 1);
    // Tried once and not repeated after the failure.
    EXPECT_EQ(service->cancellations().size(), 1U);
}

TEST_F(LookupCoordinatorTest, AFailedConfirmationFallsBackToTheTasksReceipt)
{
    using Answer = std::function<void(FakeLookupService&, const std::string&)>;
    // After a failed confirmation the client does not know whether it was charged, so it reads the
    // receipt for the task. A receipt that counts makes this an ordinary charge; no receipt, a
    // failed read or one with 2 units keeps the result without a charge.
    const struct {
        const char* why;
        std::exception_ptr confirmation;
        Answer receipt;
        bool charged;
    } cases[] = {
        {"the receipt counts", std::make_exception_ptr(ConsumerServiceError{Kind::network}),
            [](FakeLookupService& s, const std::string& id) {
                s.answerReceipt(FakeLookupService::countingReceipt(id));
            },
            true},
        {"no receipt", std::make_exception_ptr(ConsumerServiceError{Kind::network}),
            [](FakeLookupService& s, const std::string&) { s.answerReceipt(std::nullopt); }, false},
        {"the receipt read fails too", std::make_exception_ptr(ConsumerServiceError{Kind::network}),
            [](FakeLookupService& s, const std::string&) {
                s.failReceipt(ConsumerServiceError{Kind::invalidResponse});
            },
            false},
        {"quota used up on confirming, no receipt",
            std::make_exception_ptr(ConsumerServiceError::server("QUOTA_EXHAUSTED")),
            [](FakeLookupService& s, const std::string&) { s.answerReceipt(std::nullopt); }, false},
        {"a receipt that does not count", std::make_exception_ptr(ConsumerServiceError{Kind::network}),
            [](FakeLookupService& s, const std::string& id) {
                s.answerReceipt(LookupReceipt{.taskId = id, .outcome = "delivered", .chargedUnits = 2});
            },
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        lookup.attach(service); // an empty cache for each case
        const auto completionsBefore = completions;
        const auto cancelsBefore = service->cancellations().size();
        start("ship");
        service->deliver(explanation("ship"));
        ui.runUntilIdle();
        service->failConfirmation(c.confirmation);
        ui.runUntilIdle();
        // The read must already be waiting for this very task, otherwise the scripted answer below
        // has nothing to meet.
        ASSERT_EQ(service->receiptReads().back(), task());
        c.receipt(*service, task());
        ui.runUntilIdle();

        // A quota error at this stage does not bring up the quota notice: the result is already on
        // show, and the notice says that it was kept.
        EXPECT_EQ(lookup.notice(), c.charged ? kCharged : kKept);
        EXPECT_EQ(lookup.result(), explanation("ship"));
        EXPECT_EQ(lookup.resultID(), task());
        expectIdle();
        EXPECT_EQ(completions, completionsBefore + 1);
        // Only a charged result enters the cache. An uncharged one stays on show but is cancelled
        // at the service, which accounts for the extra cancellation below.
        EXPECT_EQ(lookup.cacheSizeForTesting(), c.charged ? 1U : 0U);
        EXPECT_EQ(service->cancellations().size(), cancelsBefore + (c.charged ? 0 : 1));
    }
}

TEST_F(LookupCoordinatorTest, AReceiptThatDoesNotCountKeepsTheResultUncharged)
{
    // Here the confirmation itself is answered, with a receipt that differs in one field from one
    // that counts: the same task, the outcome "delivered" and exactly one unit.
    const struct {
        const char* why;
        std::function<void(LookupReceipt&)> spoil;
    } cases[] = {
        {"nothing charged", [](LookupReceipt& r) { r.chargedUnits = 0; }},
        {"two charged", [](LookupReceipt& r) { r.chargedUnits = 2; }},
        {"not delivered", [](LookupReceipt& r) { r.outcome = "pending"; }},
        {"another task", [](LookupReceipt& r) { r.taskId = randomUuid(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The same word can be used in each round because no round is charged, so the cache never
        // answers.
        start("ship");
        service->deliver(explanation("ship"));
        ui.runUntilIdle();
        auto receipt = FakeLookupService::countingReceipt(task());
        c.spoil(receipt);
        service->answerConfirmation(receipt);
        ui.runUntilIdle();

        EXPECT_EQ(lookup.notice(), kKept);
        EXPECT_EQ(lookup.result(), explanation("ship"));
        expectIdle();
        EXPECT_EQ(service->cancellations().back(), task());
        EXPECT_TRUE(service->receiptReads().empty()) << "a confirmation that answered is not read again";

        // Not cached: the same lookup asks the service again.
        lookup.query("ship", kSentence);
        ui.runUntilIdle();
        EXPECT_EQ(lookup.notice(), kRequesting);
        // The query above is still waiting; left running, it would make the next start() be
        // ignored.
        lookup.cancel(Force::yes);
        ui.runUntilIdle();
    }
}

TEST_F(LookupCoordinatorTest, CancelStopsAWaitingLookupButNotOneBeingCharged)
{
    // Idle: only the flags.
    charged("ship");
    // With nothing running, even a forced cancel leaves the notice and the result as they are and
    // sends nothing to the service.
    lookup.cancel(Force::yes);
    EXPECT_EQ(lookup.notice(), kCharged);
    EXPECT_EQ(lookup.result(), explanation("ship"));
    ui.runUntilIdle();
    EXPECT_TRUE(service->cancellations().empty());

    // Waiting for the delivery: the request stops and the service is told.
    start("sail", "We sail today.");
    // Kept now, because task() names the newest lookup and moves on with the next start.
    const auto waiting = task();
    lookup.cancel(Force::no);
    // The coordinator shows the cancelled state at once; the service hears of it only when the
    // executor runs below.
    EXPECT_EQ(lookup.notice(), kCancelled);
    EXPECT_EQ(lookup.result(), std::nullopt);
    EXPECT_EQ(lookup.resultID(), std::nullopt);
    expectIdle();
    ui.runUntilIdle();
    EXPECT_EQ(service->waitingCreations(), 0U);
    EXPECT_EQ(service->cancellations(), std::vector<std::string>{waiting});

    // Confirming: only force stops it.
    start("sail", "We sail today.");
    const auto confirming = task();
    service->deliver(explanation("sail"));
    ui.runUntilIdle();
    // The charge may already be under way, so a plain cancel changes nothing at this stage.
    lookup.cancel(Force::no);
    EXPECT_EQ(lookup.notice(), kConfirming);
    EXPECT_TRUE(lookup.busy());
    EXPECT_TRUE(lookup.confirming());

    lookup.cancel(Force::yes);
    EXPECT_EQ(lookup.notice(), kCancelled);
    // The result had been on show since the delivery; a forced cancel takes it away again.
    EXPECT_EQ(lookup.result(), std::nullopt);
    expectIdle();
    ui.runUntilIdle();
    EXPECT_EQ(service->waitingConfirmations(), 0U);
    EXPECT_EQ(service->cancellations().back(), confirming);
    EXPECT_EQ(completions, 1) << "a cancelled lookup does not complete";
    // The one entry is "ship" from the start; neither of the cancelled lookups was stored.
    EXPECT_EQ(lookup.cacheSizeForTesting(), 1U);
}

TEST_F(LookupCoordinatorTest, AStaleDeliveryNeverTouchesTheNextLookup)
{
    start("ship");
    const auto first = task();
    service->deliver(explanation("ship")); // its reply is on its way back
    // Clearing cancels the running lookup as well, but ends on the start text instead of the
    // cancelled one. The reply to the first lookup is still queued in the executor.
    lookup.clearPresentation();
    EXPECT_EQ(lookup.notice(), kStart);
    // Accepted straight away, as the coordinator is no longer busy. The run that follows handles
    // both the old reply and the new request, so the old lookup must notice that it has been
    // replaced.
    lookup.query("sail", "We sail today.");
    ui.runUntilIdle();

    ASSERT_EQ(service->creations().size(), 2U);
    const auto second = task();
    EXPECT_EQ(lookup.notice(), kRequesting);
    EXPECT_EQ(lookup.result(), std::nullopt);
    EXPECT_EQ(lookup.context(), "We sail today.");
    EXPECT_TRUE(lookup.busy());
    EXPECT_TRUE(service->confirmations().empty());
    EXPECT_TRUE(told.empty());
    // Once by the cancel, once more by the stale lookup that got its delivery.
    EXPECT_EQ(service->cancellations(), (std::vector<std::string>{first, first}));

    service->deliver(explanation("sail"));
    ui.runUntilIdle();
    service->charge();
    ui.runUntilIdle();
    EXPECT_EQ(lookup.notice(), kCharged);
    EXPECT_EQ(lookup.resultID(), second);
    // Only the second lookup completes; the stale one ends without calling back.
    EXPECT_EQ(completions, 1);
}

TEST_F(LookupCoordinatorTest, AStaleChargeLeavesNoTrace)
{
    start("ship");
    service->deliver(explanation("ship"));
    ui.runUntilIdle();
    service->charge(); // the receipt is on its way back
    // Clearing stops a lookup even while it is confirming, with no need for force.
    lookup.clearPresentation();
    ui.runUntilIdle();
    EXPECT_EQ(lookup.notice(), kStart);
    EXPECT_EQ(lookup.result(), std::nullopt);
    expectIdle();
    EXPECT_EQ(completions, 0);
    // The charge went through at the service, yet its receipt arrives after the clearing, and a
    // late receipt must not store a result.
    EXPECT_EQ(lookup.cacheSizeForTesting(), 0U);
}

TEST_F(LookupCoordinatorTest, AttachStartsOverWithAnEmptyCache)
{
    charged("ship");
    // Attaching the very same service still starts over: result, context and cache go, so the next
    // query for "ship" is sent again.
    lookup.attach(service);
    EXPECT_EQ(lookup.notice(), kStart);
    EXPECT_EQ(lookup.result(), std::nullopt);
    EXPECT_EQ(lookup.context(), "");
    EXPECT_EQ(lookup.cacheSizeForTesting(), 0U);
    lookup.query("ship", kSentence);
    ui.runUntilIdle();
    EXPECT_EQ(service->creations().size(), 2U);

    // Signing out cancels the running lookup and stops new ones.
    const auto running = task();
    lookup.attach(nullptr);
    EXPECT_EQ(lookup.notice(), kSignIn);
    expectIdle();
    ui.runUntilIdle();
    // The list holds this one task only: the earlier attach found the coordinator idle and had
    // nothing to cancel.
    EXPECT_EQ(service->cancellations(), std::vector<std::string>{running});
    lookup.query("ship", kSentence);
    ui.runUntilIdle();
    EXPECT_EQ(service->creations().size(), 2U);
    EXPECT_EQ(lookup.notice(), kSignIn);
}

TEST_F(LookupCoordinatorTest, TheCacheHoldsAtMost64Results)
{
    // Creation and charge are now answered without further steps from the test, so one run takes
    // each lookup to its end.
    service->respondAtOnce([](const LookupRequest& request) { return explanation(request.word); });
    // Gives 65 different keys for 64 places, so storing the last one pushes another out. Which one
    // goes is not fixed here, only that the newest stays.
    for (int index = 0; index < 65; ++index) {
        lookup.query("word" + std::to_string(index), kSentence);
        ui.runUntilIdle();
        ASSERT_EQ(lookup.notice(), kCharged);
    }
    EXPECT_EQ(lookup.cacheSizeForTesting(), 64U);
    lookup.query("word64", kSentence);
    EXPECT_EQ(lookup.notice(), kCached);

    // Replacing an entry of a full cache makes no room it does not need.
    lookup.query("word64", kSentence, Regenerate::yes);
    ui.runUntilIdle();
    // Had the replacement first dropped an entry to make room, 63 would be left.
    EXPECT_EQ(lookup.cacheSizeForTesting(), 64U);
}

TEST_F(LookupCoordinatorTest, ReadsTheDictionaryOffTheUIExecutor)
{
    DictionaryFile file;
    // A separate executor holds the dictionary read back until the test runs it, so the moment
    // between delivery and display can be examined.
    ManualExecutor reads;
    LookupCoordinator coordinator{ui, reads, NetworkReachability::make()};
    coordinator.dictionary = file.open();
    coordinator.attach(service);

    coordinator.query("ship", kSentence);
    ui.runUntilIdle();
    service->deliver(explanation("ship"));
    ui.runUntilIdle();
    EXPECT_EQ(coordinator.result(), std::nullopt) << "nothing shown before the read";
    EXPECT_EQ(coordinator.notice(), kRequesting);
    // runUntilIdle returns how much work it ran; more than zero shows that the read was queued
    // here and not on ui.
    EXPECT_GT(reads.runUntilIdle(), 0U);
    // The read hands back to ui, and the result appears only once that executor runs again.
    ui.runUntilIdle();
    ASSERT_TRUE(coordinator.result());
    EXPECT_EQ(coordinator.result()->phonetic, "ʃɪp");
    EXPECT_EQ(coordinator.notice(), kConfirming);

    // Cancelled while the read runs: the delivery is dropped and the service told again.
    service->charge();
    ui.runUntilIdle();
    coordinator.query("quay", "The boat left the quay.");
    ui.runUntilIdle();
    const auto stale = task();
    service->deliver(explanation("quay"));
    ui.runUntilIdle();
    // The read for "quay" is still queued, so it finishes for a lookup that no longer exists.
    coordinator.clearPresentation();
    reads.runUntilIdle();
    ui.runUntilIdle();
    EXPECT_EQ(coordinator.result(), std::nullopt);
    EXPECT_EQ(coordinator.notice(), kStart);
    // The one confirmation is for "ship"; a dropped delivery must not be confirmed.
    EXPECT_EQ(service->confirmations().size(), 1U);
    // The first entry comes from the clearing, the second from the stale lookup when it resumes
    // with its delivery in hand.
    EXPECT_EQ(service->cancellations(), (std::vector<std::string>{stale, stale}));
}

TEST_F(LookupCoordinatorTest, ADestroyedCoordinatorIsNeverTouched)
{
    // Held by pointer so that it can be destroyed at a chosen moment while ui lives on and still
    // has work queued.
    auto doomed = std::make_unique<LookupCoordinator>(ui, ui, NetworkReachability::make());
    int calls = 0;
    doomed->onResult = [&](const LookupResult&, const std::string&) { ++calls; };
    doomed->onCompletion = [&] { ++calls; };
    doomed->attach(service);

    // A request still waiting ends with the coordinator.
    doomed->query("ship", kSentence);
    ui.runUntilIdle();
    doomed.reset();
    // Run after the destruction on purpose: a coroutine that still used the coordinator would do
    // so here.
    ui.runUntilIdle();
    EXPECT_EQ(service->waitingCreations(), 0U);

    // A delivery already on its way back is cancelled at the service.
    doomed = std::make_unique<LookupCoordinator>(ui, ui, NetworkReachability::make());
    doomed->onResult = [&](const LookupResult&, const std::string&) { ++calls; };
    doomed->attach(service);
    doomed->query("sail", "We sail today.");
    ui.runUntilIdle();
    service->deliver(explanation("sail"));
    // No run lies between the delivery and the destruction, so the reply is still queued when its
    // owner goes.
    doomed.reset();
    ui.runUntilIdle();
    EXPECT_EQ(calls, 0);
    // Only the second task is listed. The request that was still waiting simply ended, while the
    // delivered one had to be given back to the service.
    EXPECT_EQ(service->cancellations(), std::vector<std::string>{task()});
}

TEST(LookupCoordinatorEnrichmentTest, TheDictionaryPhoneticWinsAndItsMeaningFillsOnlyABlank)
{
    DictionaryFile file;
    const auto dictionary = file.open();
    // Varies the word and the two fields the dictionary may change. The others stay fixed, so
    // comparing whole results also catches a change where none belongs.
    const auto with
        = [](std::optional<std::string> phonetic, std::optional<std::string> basic, std::string word = "ship") {
              return LookupResult{.word = std::move(word),
                  .phonetic = std::move(phonetic),
                  .basicMeaning = std::move(basic),
                  .meaning = "a large boat",
                  .translation = "船"};
          };
    // The dictionary's phonetic replaces the service's whenever it has one. Its meaning goes in
    // only where the service's is unset or white space: " \n" is filled, while " boat " stays,
    // spaces included. The entry is found in lower case, yet the result keeps "Ship" as given. For
    // a word that is not in the file, even a blank " " remains.
    const struct {
        const char* why;
        LookupResult given;
        LookupResult expected;
    } cases[] = {
        {"both filled in", with(std::nullopt, std::nullopt), with("ʃɪp", "n. 船")},
        {"the dictionary's phonetic replaces the service's", with("ship!", std::nullopt), with("ʃɪp", "n. 船")},
        {"a blank basic meaning is filled", with(std::nullopt, " \n"), with("ʃɪp", "n. 船")},
        {"the empty basic meaning is filled", with(std::nullopt, ""), with("ʃɪp", "n. 船")},
        {"the service's basic meaning stays as it is", with(std::nullopt, " boat "), with("ʃɪp", " boat ")},
        {"looked up in lower case", with(std::nullopt, std::nullopt, "Ship"), with("ʃɪp", "n. 船", "Ship")},
        {"no dictionary meaning: nothing to fill", with(std::nullopt, std::nullopt, "quay"),
            with("kiː", std::nullopt, "quay")},
        {"no dictionary phonetic: the service's stays", with("hm", std::nullopt, "hmm"), with("hm", "int. 嗯", "hmm")},
        {"no dictionary phonetic and none from the service", with(std::nullopt, std::nullopt, "hmm"),
            with(std::nullopt, "int. 嗯", "hmm")},
        {"not in the dictionary", with("x", " ", "velmora"), with("x", " ", "velmora")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A static function on plain values, so the rules are checked without a service, an
        // executor or a running lookup.
        EXPECT_EQ(LookupCoordinator::withDictionary(c.given, dictionary.get()), c.expected);
    }
    // Null stands for no dictionary and is allowed: the result comes back unchanged, its blank
    // meaning included.
    EXPECT_EQ(LookupCoordinator::withDictionary(with("x", " "), nullptr), with("x", " "));
}

TEST(LookupCoordinatorNoticeTest, TheOfflineTextIsTheLookupsOwn)
{
    EXPECT_EQ(LookupCoordinator::offlineNotice, kOffline);
    // The lookup's text also says that the attempt used up none of the allowance, so the general
    // offline text must not take its place.
    EXPECT_NE(LookupCoordinator::offlineNotice, NetworkReachability::offlineNotice);
}

} // namespace
} // namespace velmora
