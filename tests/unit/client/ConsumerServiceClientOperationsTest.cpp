// Every operation of the service client on a scripted transport: what each sends, which
// reply it reads and how, and what it refuses before sending. The records' own checks
// have their tables next to the records; here one case per operation shows that the
// operation hands its own arguments to them.
#include "client/ConsumerServiceClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "support/FakeHttpTransport.h"
#include "support/JsonFields.h"
#include "support/ManualExecutor.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = ConsumerServiceError::Kind;
using nlohmann::json;

// Client-made identifiers, as the application makes them.
const std::string kTask = "0F8FAD5B-D9CB-469F-A165-70867728950E";
// The scripted delivery carries it, and confirmLookup must send it back in its body.
const std::string kDelivery = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
// Has the form of a UUID because verifySMS refuses a challenge without it, as the case
// "challenge-0001" below shows.
const std::string kChallenge = "16FD2706-8BAF-433B-82EB-8C7FADA847DA";
// Eleven characters with a hyphen, which the identifier rule accepts. The refused "device 0001"
// and "device/0001" are just as long, so there the space or the slash is at fault and not the
// length.
const std::string kDevice = "device-0001";
// Serves as the identifier of reports and reset-card requests. In the spoiled replies it stands
// for another task: it is as well formed as kTask, so such a reply can fail only because the two
// differ.
const std::string kReport = "5B6F9E2A-0C1D-4E8F-9A3B-2C4D6E8F0A1B";
// Has a port and no trailing slash. The tests compare whole URLs with this text plus "/" and the
// path, so a port lost while joining would show.
const std::string kEndpoint = "https://api.example.com:8443";

// An operation started on a client, reduced to a line of text that shows which reader
// took the reply and with which arguments ("" for an operation that returns nothing).
using Operation = std::function<Awaitable<std::string>(const ConsumerServiceClient&)>;

// Marks a run that ended by cancellation. It has no data, so two of them compare equal, and the
// variant needs that comparison for its own.
struct Cancellation {
    bool operator==(const Cancellation&) const = default;
};
using Outcome = std::variant<std::string, ConsumerServiceError, Cancellation>;

// Makes the text printed when an expectation fails. get_if gives null for an alternative that is
// not held, so the last return is reached only for a cancellation. An outcome holding 3 w1 prints
// as: result "3 w1".
std::string describe(const Outcome& outcome)
{
    if (const auto* text = std::get_if<std::string>(&outcome))
        return "result \"" + *text + "\"";
    if (const auto* error = std::get_if<ConsumerServiceError>(&outcome))
        return error->what();
    return "cancelled";
}

// Returns the variant and not the bare error, so it compares directly with an outcome and can
// share a conditional expression with Outcome{...}.
Outcome error(Kind kind)
{
    return ConsumerServiceError{kind};
}

// Answers both createVoice and retryVoice. The identifier is a parameter because createVoice
// refuses a reply whose task is not the one it asked for.
json voiceCreation(const std::string& taskId)
{
    return {{"task", {{"id", taskId}, {"state", "active"}, {"attempt", 1}}}, {"streamToken", "stream-1"},
        {"streamPath", "/v1/voice/stream"}, {"format", "pcm16le"}, {"sampleRate", 16000}, {"channels", 1},
        {"maxRecordingMs", 300000}};
}

// Used in two places: as the whole reply to confirmLookup, and nested under "receipt" in the task
// status that lookupReceipt reads.
json lookupReceiptJson(const std::string& taskId)
{
    return {{"taskId", taskId}, {"outcome", "delivered"}, {"chargedUnits", 1}};
}

// Repeats the task and the word of the request, since createLookup compares both with its
// arguments. Asking for "ship" and being given "Ship" is already an invalid response.
json delivery(const std::string& taskId, const std::string& word)
{
    return {{"taskId", taskId}, {"attempt", 1}, {"deliveryId", kDelivery},
        {"result", {{"word", word}, {"meaning", "船"}, {"translation", "船启航了。"}}},
        {"policyVersion", "context-v1"}};
}

// Answers both snapshot and account, which read the same path. account returns nothing of the
// quota, yet the quota must be complete here: the case that erases "voice" makes account fail.
json snapshotJson()
{
    const json feature = {{"availableUnits", 5}, {"freeUnits", 10}, {"chargedDuringCycle", 5}};
    return {{"account", {{"id", "acct-1"}, {"phoneMask", "138****8000"}, {"registeredAt", 1}, {"status", "active"}}},
        {"quota", {{"cycle", {{"expiresAt", 2}}}, {"voice", feature}, {"lookup", feature}}}};
}

// Joins the identifiers with commas. The separator is left out while the text is still empty, so
// w1 and w2 give "w1,w2" and an empty list gives "".
std::string names(const std::vector<WireWord>& words)
{
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : ",") + word.id;
    return text;
}

// One operation's row: what it must send, and a reply it takes.
struct OperationCase {
    // Labels the traces and is also the key that operation() searches for. It must be unique,
    // because the search stops at the first match.
    const char* name;
    // Takes the client as a parameter so that each test decides which token the client has and how
    // long it lives.
    Operation run;
    HttpMethod method;
    // Relative to the endpoint and without a leading slash; the tests add the slash themselves.
    std::string path;
    // Compared with the value stored in the request. No test waits for it to pass.
    std::chrono::seconds timeout;
    // Checked by what happens and not by a field of the request: a test loses the first connection
    // and counts how many requests were made.
    Resend resend;
    std::optional<json> body; // none: no body at all
    std::optional<json> reply; // none: the reply is not read
    // Must be empty where `reply` is none, because the test with unreadable bodies expects "" from
    // those rows without looking here. The reverse does not hold: deleteAccount reads a reply and
    // still returns nothing.
    std::string result; // of `reply`
};

// The one table that several tests walk. A row added here is at once tried for success, a lost
// connection, an unreadable body, server errors, a time-out and cancellation.
const std::vector<OperationCase>& operations()
{
    // Built on the first call, when the strings above already exist. It then lasts for the rest of
    // the run, so the references that operation() returns into it stay valid.
    static const std::vector<OperationCase> cases = {
        {"createVoice",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Cleaned on the way: trimmed, the blank entry dropped; "en" is sent.
                const std::vector<std::string> vocabulary{" Velmora ", "墨川", "  "};
                // The list is a local of this coroutine and so lives in its frame until the call
                // has finished, whatever the call keeps of it.
                const auto creation = co_await client.createVoice(VoiceMode::original, kTask, vocabulary, "en");
                // A missing token becomes "-" and not an exception. The spoiled reply without a
                // streamToken relies on this when it expects the task followed by a dash.
                co_return creation.task.id + " " + creation.streamToken.value_or("-");
            },
            HttpMethod::post, "v1/voice/tasks", 10s, Resend::never,
            json{{"id", kTask}, {"mode", "original"}, {"vocabulary", {"Velmora", "墨川"}}, {"language", "en"}},
            voiceCreation(kTask), kTask + " stream-1"},
        {"cancelVoice",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Sends the same method and path as cancelTask, also without a body. Each has its
                // own row so that both entry points stay covered.
                co_await client.cancelVoice(kTask);
                co_return "";
            },
            HttpMethod::post, "v1/tasks/" + kTask + "/cancel", 10s, Resend::never, std::nullopt, std::nullopt, ""},
        {"cancelTask",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                co_await client.cancelTask(kTask);
                co_return "";
            },
            HttpMethod::post, "v1/tasks/" + kTask + "/cancel", 10s, Resend::never, std::nullopt, std::nullopt, ""},
        {"taskStatus",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Joins two values that come from different levels of the reply: the task's state,
                // "delivered", and the outcome inside its receipt, "charged". A reader that mixed
                // them up would give another text.
                const auto status = co_await client.taskStatus(kTask);
                co_return status.state + " " + (status.receipt ? status.receipt->outcome : "-");
            },
            HttpMethod::get, "v1/tasks/" + kTask, 10s, Resend::never, std::nullopt,
            json{{"id", kTask}, {"state", "delivered"}, {"attempt", 1},
                {"receipt", {{"taskId", kTask}, {"outcome", "charged"}, {"chargedUnits", 12}, {"rawUnits", 14}}}},
            "delivered charged"},
        {"reportVoiceMetrics",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Sets four fields, and the expected body has exactly these four. A field added to
                // the struct that is sent without being set would therefore fail this row.
                const auto report = VoiceMetricsReport{
                    .attempt = 2, .insertion = "confirmed", .interaction = "crossApp", .stopToResultMs = 850};
                co_await client.reportVoiceMetrics(kTask, report);
                co_return "";
            },
            HttpMethod::post, "v1/tasks/" + kTask + "/metrics", 10s, Resend::never,
            json{{"attempt", 2}, {"insertion", "confirmed"}, {"interaction", "crossApp"}, {"stopToResultMs", 850}},
            std::nullopt, ""},
        {"retryVoice",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Unlike createVoice this sends no body: the task is named by the path alone. The
                // reply has the same shape and gives the same text.
                const auto creation = co_await client.retryVoice(kTask);
                co_return creation.task.id + " " + creation.streamToken.value_or("-");
            },
            HttpMethod::post, "v1/voice/tasks/" + kTask + "/retry", 10s, Resend::never, std::nullopt,
            voiceCreation(kTask), kTask + " stream-1"},
        {"createLookup",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // The arguments are word, context and task, in that order. The first two are both
                // plain text, so the expected body is what shows that they were not exchanged. The
                // timeout of 65 s is the longest in the table.
                const auto found = co_await client.createLookup("ship", "The ship sailed.", kTask);
                co_return found.deliveryId + " " + found.result.meaning;
            },
            HttpMethod::post, "v1/lookups", 65s, Resend::onceOnLostConnection,
            json{{"id", kTask}, {"word", "ship"}, {"context", "The ship sailed."}}, delivery(kTask, "ship"),
            kDelivery + " 船"},
        {"confirmLookup",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // The two identifiers go to different places, the task into the path and the
                // delivery into the body, so exchanging them would break both comparisons.
                const auto receipt = co_await client.confirmLookup(kTask, kDelivery);
                co_return receipt.outcome;
            },
            HttpMethod::post, "v1/lookups/" + kTask + "/ack", 10s, Resend::onceOnLostConnection,
            json{{"deliveryId", kDelivery}}, lookupReceiptJson(kTask), "delivered"},
        {"lookupReceipt",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Reads the same path as taskStatus but is sent again after a lost connection,
                // which taskStatus is not. It returns an optional: a receipt that does not fit the
                // task gives "none" and no error.
                const auto receipt = co_await client.lookupReceipt(kTask);
                co_return receipt ? receipt->taskId : "none";
            },
            HttpMethod::get, "v1/tasks/" + kTask, 10s, Resend::onceOnLostConnection, std::nullopt,
            json{{"id", kTask}, {"state", "delivered"}, {"receipt", lookupReceiptJson(kTask)}}, kTask},
        {"translate",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                co_return co_await client.translate("The ship sailed.", "en", "zh-Hans");
            },
            HttpMethod::post, "v1/translate", 60s, Resend::never,
            json{{"text", "The ship sailed."}, {"from", "en"}, {"to", "zh-Hans"}},
            json{{"text", "船启航了。"}, {"from", "en"}, {"to", "zh-Hans"}}, "船启航了。"},
        {"dictionary",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // at throws on an empty list, where an index would be undefined behaviour. The
                // count in front shows that exactly one entry was read.
                const auto items = co_await client.dictionary("ship");
                co_return std::to_string(items.size()) + " " + items.at(0).meaning;
            },
            HttpMethod::post, "v1/dictionary", 40s, Resend::never, json{{"query", "ship"}},
            json{{"query", "ship"},
                {"items",
                    {{{"word", "ship"}, {"phonetic", "ʃɪp"}, {"meaning", "n. 船"}, {"sentence", ""},
                        {"translation", ""}}}}},
            "1 n. 船"},
        {"serviceInfo",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // The flag is optional, and a missing one would count as "live". The reply sets it
                // to true, so "demo" proves that it was really read.
                const auto info = co_await client.serviceInfo();
                co_return info.capabilities.demoLogin.value_or(false) ? "demo" : "live";
            },
            HttpMethod::get, "v1/service-info", 10s, Resend::never, std::nullopt,
            json{{"capabilities", {{"smsLogin", true}, {"registration", true}, {"demoLogin", true}}}}, "demo"},
        {"requestSMS",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Fills in the invitation code too, so that the expected body covers it;
                // requestingSMS below leaves intent and code at their defaults.
                const auto sms = SMSRequest{.phone = "13800138000",
                    .deviceId = kDevice,
                    .deviceName = "Desk PC",
                    .intent = "register",
                    .inviteCode = "AB12"};
                const auto challenge = co_await client.requestSMS(sms);
                co_return challenge.challengeId;
            },
            HttpMethod::post, "v1/auth/sms", 15s, Resend::never,
            json{{"phone", "13800138000"}, {"deviceId", kDevice}, {"deviceName", "Desk PC"}, {"intent", "register"},
                {"inviteCode", "AB12"}},
            json{{"challengeId", kChallenge}, {"expiresAt", 1700000000000}, {"retryAfterSeconds", 60}}, kChallenge},
        {"verifySMS",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Sets heardFrom as well, which verifyingSMS below leaves unset, so this row is
                // the one that shows it in the body.
                const auto verification = SMSVerification{
                    .challengeId = kChallenge, .code = "123456", .deviceId = kDevice, .heardFrom = "zhihu"};
                const auto session = co_await client.verifySMS(verification);
                co_return session.token;
            },
            HttpMethod::post, "v1/auth/session", 10s, Resend::never,
            json{{"challengeId", kChallenge}, {"code", "123456"}, {"deviceId", kDevice}, {"heardFrom", "zhihu"}},
            json{{"token", "session-token_1"}, {"expiresAt", 1700000000000}}, "session-token_1"},
        {"snapshot",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Takes one value from the account and one from the quota, so "acct-1 5" needs
                // both halves of the reply to be read.
                const auto snapshot = co_await client.snapshot();
                co_return snapshot.account.id + " " + std::to_string(snapshot.quota.voice.availableUnits);
            },
            HttpMethod::get, "v1/me", 10s, Resend::never, std::nullopt, snapshotJson(), "acct-1 5"},
        {"account",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Sends the same request as snapshot and hands back the account part alone.
                const auto account = co_await client.account();
                co_return account.phoneMask;
            },
            HttpMethod::get, "v1/me", 10s, Resend::never, std::nullopt, snapshotJson(), "138****8000"},
        {"resetCards",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                const auto cards = co_await client.resetCards();
                co_return cards.at(0).id;
            },
            HttpMethod::get, "v1/reset-cards", 10s, Resend::never, std::nullopt,
            json{{"items",
                {{{"id", "card-1"}, {"source", "trial"}, {"issuedAt", 1}, {"expiresAt", 2}, {"state", "unused"},
                    {"reason", "welcome"}, {"history", json::array()}}}}},
            "card-1"},
        {"useResetCard",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                co_await client.useResetCard(kReport);
                co_return "";
            },
            HttpMethod::post, "v1/reset-cards/use", 10s, Resend::never, json{{"requestId", kReport}}, std::nullopt, ""},
        {"devices",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // In the reply below, the first of the three braces after "items" opens the array,
                // the second the object and the third its first pair. With one brace fewer,
                // "items" would be an object and not a list.
                const auto devices = co_await client.devices();
                co_return devices.at(0).name;
            },
            HttpMethod::get, "v1/devices", 10s, Resend::never, std::nullopt,
            json{{"items", {{{"id", kDevice}, {"name", "Desk PC"}, {"expiresAt", 3}}}}}, "Desk PC"},
        {"revokeDevice",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // The identifier becomes the last segment of the path, which is why a device with
                // a slash has a refusal case below.
                co_await client.revokeDevice(kDevice);
                co_return "";
            },
            HttpMethod::del, "v1/devices/" + kDevice, 10s, Resend::never, std::nullopt, std::nullopt, ""},
        {"signOut",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                co_await client.signOut();
                co_return "";
            },
            HttpMethod::del, "v1/session", 10s, Resend::never, std::nullopt, std::nullopt, ""},
        {"deleteAccount",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // Returns nothing but does read its reply: "deleted" must be true. The row
                // therefore has a reply and an empty result, and an unreadable body makes it fail.
                co_await client.deleteAccount();
                co_return "";
            },
            HttpMethod::del, "v1/account", 10s, Resend::never, json{{"confirm", "DELETE_ACCOUNT"}},
            json{{"deleted", true}}, ""},
        {"sendFeedback",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                const auto report
                    = FeedbackReport{.category = "bug", .description = "面板太小", .clientVersion = "1.4.0"};
                co_await client.sendFeedback(report);
                co_return "";
            },
            HttpMethod::post, "v1/feedback", 10s, Resend::never,
            json{{"category", "bug"}, {"description", "面板太小"}, {"clientVersion", "1.4.0"}}, std::nullopt, ""},
        {"reportPermissionBlock",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // The enum value must arrive as the text "screenCapture". The two report
                // operations after this one turn their own enums into text in the same way.
                co_await client.reportPermissionBlock(ConsumerPermissionBlock::screenCapture, kReport);
                co_return "";
            },
            HttpMethod::post, "v1/diagnostics/permission-blocks", 10s, Resend::never,
            json{{"id", kReport}, {"permission", "screenCapture"}}, std::nullopt, ""},
        {"reportLookupReadIssue",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                co_await client.reportLookupReadIssue(ConsumerLookupReadIssue::choiceShown, kReport);
                co_return "";
            },
            HttpMethod::post, "v1/diagnostics/lookup-read-issues", 10s, Resend::never,
            json{{"id", kReport}, {"reason", "choiceShown"}}, std::nullopt, ""},
        {"reportOnboarding",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                co_await client.reportOnboarding(ConsumerOnboardingStep::permissionsSettled, kReport);
                co_return "";
            },
            HttpMethod::post, "v1/diagnostics/onboarding", 10s, Resend::never,
            json{{"id", kReport}, {"step", "permissionsSettled"}}, std::nullopt, ""},
        {"mergeWords",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                // One live word and one deleted one. In the expected body w2 has no text or kind
                // and w1 has no "deleted", so fields left unset here are omitted and not sent as
                // null or false.
                const std::vector<WireWord> words{
                    WireWord{.id = "w1", .text = "Velmora", .kind = "name", .updatedAt = 5},
                    WireWord{.id = "w2", .updatedAt = 6, .deleted = true},
                };
                // The list comes from the reply, not from what was sent: two words go out, one
                // comes back, and the result is "3 w1".
                const auto list = co_await client.mergeWords(words);
                co_return std::to_string(list.revision) + " " + names(list.words);
            },
            HttpMethod::put, "v1/words", 20s, Resend::never,
            json{{"words",
                {{{"id", "w1"}, {"text", "Velmora"}, {"kind", "name"}, {"updatedAt", 5}},
                    {{"id", "w2"}, {"updatedAt", 6}, {"deleted", true}}}}},
            json{{"revision", 3}, {"words", {{{"id", "w1"}, {"text", "Velmora"}, {"kind", "name"}, {"updatedAt", 5}}}}},
            "3 w1"},
        {"deleteSyncedWords",
            [](const ConsumerServiceClient& client) -> Awaitable<std::string> {
                co_await client.deleteSyncedWords();
                co_return "";
            },
            HttpMethod::del, "v1/words", 20s, Resend::never, std::nullopt, std::nullopt, ""},
    };
    return cases;
}

// Finds a row by its name for the tests that need a single operation. A misspelt name throws, so
// the test fails at once with that name in the message.
const OperationCase& operation(std::string_view name)
{
    for (const auto& row : operations()) {
        if (row.name == name)
            return row;
    }
    throw std::logic_error{"no operation " + std::string{name}};
}

// Returns the first field with exactly this name, letter case included. An absent header gives
// nullopt, which the run without a token tells apart from an empty value.
std::optional<std::string> header(const HttpRequest& request, std::string_view name)
{
    for (const auto& field : request.headers) {
        if (field.name == name)
            return field.value;
    }
    return std::nullopt;
}

// Combines a scripted transport with an executor that a test drives by hand, so a test can stop
// between sending and answering. The loops replace the transport where each round needs an empty
// list of requests.
class ServiceOperationsTest : public ::testing::Test {
protected:
    // The client receives the transport that is current at this moment. A test that replaces the
    // transport must do so before calling this, or the client would talk to the old one.
    ConsumerServiceClient client(std::optional<std::string> bearer = "bearer-token") const
    {
        return ConsumerServiceClient{ConsumerServiceClient::parseEndpoint(kEndpoint), std::move(bearer), transport};
    }

    // Starts `run` on `on`, which the caller keeps, or drops while the call runs.
    Task<std::string> start(const Operation& run, const ConsumerServiceClient& on)
    {
        // Captures both by reference, so they must still exist when the executor first runs this
        // body. That is why the test that drops its client runs the executor once before the drop.
        return Task<std::string>::spawnCallable(
            ui, [&run, &on]() -> Awaitable<std::string> { co_return co_await run(on); });
    }

    // Runs `run` to its end against what the transport was scripted with.
    Outcome outcome(const Operation& run, std::optional<std::string> bearer = "bearer-token")
    {
        // Declared before the task and so destroyed after it: the client outlives the run even
        // when the run has not finished.
        const auto on = client(std::move(bearer));
        auto task = start(run, on);
        // Goes as far as it can without further help. With a reply queued beforehand the run ends
        // here; with none it stops at the request and is reported as still running.
        ui.runUntilIdle();
        return outcomeOf(task);
    }

    // Turns the three ways a run can end into one value that can be compared. An exception of any
    // other type is not caught here and fails the test.
    static Outcome outcomeOf(const Task<std::string>& task)
    {
        // An unfinished run becomes a text that no expected result equals, so a missing answer
        // shows up as a readable mismatch.
        if (!task.isDone())
            return Outcome{std::string{"(still running)"}};
        try {
            return task.resultForTesting();
        } catch (const ConsumerServiceError& failure) {
            return failure;
        } catch (const Cancelled&) {
            return Cancellation{};
        }
    }

    ManualExecutor ui;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
};

TEST_F(ServiceOperationsTest, SendsEachOperationAsItsTableSaysAndReadsItsReply)
{
    for (const auto& row : operations()) {
        // Without a token the request still goes out, just without the header; the client does not
        // refuse it.
        for (const auto& bearer : {std::optional<std::string>{"bearer-token"}, std::optional<std::string>{}}) {
            SCOPED_TRACE(std::string{row.name} + (bearer ? " with a token" : " without a token"));
            // A new transport for each round, so that the count of one request below refers to
            // this run alone.
            transport = std::make_shared<FakeHttpTransport>();
            // The client goes away while its call runs: nothing of it may be touched after
            // the request has left (the sanitizer would see it).
            auto on = std::make_unique<const ConsumerServiceClient>(client(bearer)); // freed: ASan sees a late use
            auto task = start(row.run, *on);
            // Lets the call read the client and send its request, then leaves it waiting for the
            // answer. Dropping the client before this step would break `start`, which holds only a
            // reference to it.
            ui.runUntilIdle();
            on.reset();
            // An assertion and not an expectation, because front() on an empty list would be
            // undefined behaviour.
            ASSERT_EQ(transport->requests().size(), 1U);
            const auto& sent = transport->requests().front();
            EXPECT_EQ(sent.method, row.method);
            EXPECT_EQ(sent.url.buffer(), kEndpoint + "/" + row.path);
            EXPECT_EQ(sent.timeout, row.timeout);
            EXPECT_EQ(header(sent, "Authorization"), bearer ? std::optional{"Bearer " + *bearer} : std::nullopt);
            // Expected for every row, also for those that send no body.
            EXPECT_EQ(header(sent, "Content-Type"), "application/json");
            if (row.body) {
                ASSERT_TRUE(sent.body);
                // Compared as parsed JSON: the order of keys and the spacing do not matter, but a
                // missing or additional field does.
                EXPECT_EQ(parseJson(*sent.body), *row.body);
            } else {
                // No body means that the field is unset; an empty string would fail here.
                EXPECT_EQ(sent.body, std::nullopt);
            }

            // A reply that is not read may be anything at all.
            transport->answer(200, row.reply ? encodeJson(*row.reply) : "<html>thanks</html>");
            ui.runUntilIdle();
            const auto result = outcomeOf(task);
            EXPECT_EQ(result, Outcome{row.result}) << describe(result);
        }
    }
}

// Queues a lost connection and a good reply behind it. An operation that is sent again uses up
// both and succeeds with two requests. The others fail with a network error after one.
TEST_F(ServiceOperationsTest, OnlyTheLookupOperationsAreSentAgainAfterALostConnection)
{
    for (const auto& row : operations()) {
        SCOPED_TRACE(row.name);
        // Operations that are not sent again leave the second reply unused. On a shared transport
        // it would still be queued when the next row starts.
        transport = std::make_shared<FakeHttpTransport>();
        transport->queueFailure(TransportError::Kind::connectionLost);
        transport->queueReply(200, row.reply ? encodeJson(*row.reply) : "");
        const auto result = outcome(row.run);
        if (row.resend == Resend::onceOnLostConnection) {
            EXPECT_EQ(result, Outcome{row.result}) << describe(result);
            ASSERT_EQ(transport->requests().size(), 2U);
            EXPECT_EQ(transport->requests()[1].body, transport->requests()[0].body); // the same task identifier
        } else {
            EXPECT_EQ(result, error(Kind::network)) << describe(result);
            EXPECT_EQ(transport->requests().size(), 1U);
        }
    }
}

// Uses status 204 throughout, so the status is a success and the body alone decides. The third
// body is JSON that breaks off after a key.
TEST_F(ServiceOperationsTest, AReplyThatIsReadMustBeJsonAndOneThatIsNotReadMayBeAnything)
{
    for (const auto& body : {"", "not json", "{\"id\":"}) {
        for (const auto& row : operations()) {
            SCOPED_TRACE(std::string{row.name} + " given \"" + body + "\"");
            transport->queueReply(204, body);
            const auto result = outcome(row.run);
            // Whether a reply is read decides, not whether a value is returned: deleteAccount
            // returns nothing and still expects the error.
            EXPECT_EQ(result, row.reply ? error(Kind::invalidResponse) : Outcome{std::string{}}) << describe(result);
        }
    }
}

// Tries four failures on each operation, one after the other on the same transport. Each queued
// item is used up by its own run, so none is left for the next.
TEST_F(ServiceOperationsTest, ThePipelinesFailuresPassThroughEveryOperation)
{
    for (const auto& row : operations()) {
        SCOPED_TRACE(row.name);
        // The code inside the body becomes the code of the error.
        transport->queueReply(429, R"({"error":{"code":"RATE_LIMITED"}})");
        auto result = outcome(row.run);
        EXPECT_EQ(result, Outcome{ConsumerServiceError::server("RATE_LIMITED")}) << describe(result);

        // This body is not JSON and so has no code to take. The result is a server error with a
        // fixed code, not an invalid response.
        transport->queueReply(502, "<html>Bad Gateway</html>");
        result = outcome(row.run);
        EXPECT_EQ(result, Outcome{ConsumerServiceError::server("SERVICE_UNAVAILABLE")}) << describe(result);

        // Queued once, and this holds for the lookup operations too. If one of them were sent
        // again after a time-out, the second request would find nothing scripted and would be left
        // waiting, not end in a network error.
        transport->queueFailure(TransportError::Kind::timedOut);
        result = outcome(row.run);
        EXPECT_EQ(result, error(Kind::network)) << describe(result);

        // Nothing is queued for this run, so it is still waiting for its reply when it is
        // cancelled.
        const auto on = client();
        auto task = start(row.run, on);
        ui.runUntilIdle();
        task.cancel();
        // Cancelling needs another turn of the executor to reach the waiting coroutine; only then
        // is the task done and its outcome readable.
        ui.runUntilIdle();
        result = outcomeOf(task);
        EXPECT_EQ(result, Outcome{Cancellation{}}) << describe(result);
    }
}

// Wraps a call that returns nothing.
template <typename Call> Operation nothing(Call call)
{
    // This lambda is a coroutine and reads `call` through its closure, so the Operation must
    // outlive the run. The case tables do, since they stay in scope until the loop ends.
    return [call](const ConsumerServiceClient& client) -> Awaitable<std::string> {
        co_await call(client);
        co_return "";
    };
}

// The counterpart for calls that return a value: the value is dropped and "" takes its place,
// while an exception still passes through.
template <typename Call> Operation discarding(Call call)
{
    return [call](const ConsumerServiceClient& client) -> Awaitable<std::string> {
        (void)co_await call(client);
        co_return "";
    };
}

// Builds one refusal case. The intent and the invitation code are left at their defaults, so a
// case differs from a valid request in its phone or its device alone.
Operation requestingSMS(std::string phone, std::string deviceId)
{
    return discarding([phone, deviceId](const ConsumerServiceClient& client) {
        // This local ends when the lambda returns, before the result is awaited. requestSMS must
        // therefore have taken what it needs from it by the time it returns.
        const auto sms = SMSRequest{.phone = phone, .deviceId = deviceId, .deviceName = "Desk PC"};
        return client.requestSMS(sms);
    });
}

// Takes the challenge, the code and the device in this order. All three are strings, so the
// compiler would not notice if a case exchanged them.
Operation verifyingSMS(std::string challengeId, std::string code, std::string deviceId)
{
    return discarding([challengeId, code, deviceId](const ConsumerServiceClient& client) {
        const auto verification = SMSVerification{.challengeId = challengeId, .code = code, .deviceId = deviceId};
        return client.verifySMS(verification);
    });
}

// A refused argument gives the same error kind as a bad reply. The empty list of requests is
// therefore what proves that the refusal came before sending.
TEST_F(ServiceOperationsTest, RefusesLocalInputBeforeAnythingIsSent)
{
    const std::string sevenCharacters = "abcdefg";
    // Needs the round brackets. With braces the two values would be read as a list of characters,
    // and 101 is the letter e, so the text would be "ea" and not 101 letters.
    const std::string tooLong(101, 'a');
    const struct {
        const char* why;
        Operation run;
    } cases[] = {
        {"a task of 7 characters", nothing([=](const auto& c) { return c.cancelTask(sevenCharacters); })},
        {"a task that climbs the path", nothing([](const auto& c) { return c.cancelVoice("../../v1/account"); })},
        {"a task of 101 characters", discarding([=](const auto& c) { return c.taskStatus(tooLong); })},
        {"a task with a space", nothing([](const auto& c) {
             // The report is a local too and ends with the lambda, so the call must have taken
             // what it needs from it before returning.
             const auto report = VoiceMetricsReport{.attempt = 1, .insertion = "copy", .interaction = "practice"};
             return c.reportVoiceMetrics("task 0001", report);
         })},
        {"a task in Chinese", discarding([](const auto& c) { return c.retryVoice("任务任务任务任务"); })},
        {"a lookup with a query in its identifier",
            discarding([](const auto& c) { return c.confirmLookup("task-0001?x=1", kDelivery); })},
        {"an empty lookup", discarding([](const auto& c) { return c.lookupReceipt(""); })},
        {"a reset-card request of 7 characters",
            nothing([=](const auto& c) { return c.useResetCard(sevenCharacters); })},
        {"a device with a slash", nothing([](const auto& c) { return c.revokeDevice("device/0001"); })},
        {"a permission report of 7 characters", nothing([=](const auto& c) {
             return c.reportPermissionBlock(ConsumerPermissionBlock::microphone, sevenCharacters);
         })},
        {"a read-issue report with a dot", nothing([](const auto& c) {
             // As long as the accepted kDevice, so the dot is what this case tries and not the
             // length.
             return c.reportLookupReadIssue(ConsumerLookupReadIssue::noText, "report.0001");
         })},
        {"an onboarding report of 101 characters", nothing([=](const auto& c) {
             return c.reportOnboarding(ConsumerOnboardingStep::practiceStarted, tooLong);
         })},
        {"a phone starting with 2", requestingSMS("23800138000", kDevice)},
        {"a phone of 10 digits", requestingSMS("1380013800", kDevice)},
        {"a phone of 12 digits", requestingSMS("138001380000", kDevice)},
        {"a phone with a fullwidth digit", requestingSMS("1380013800\xEF\xBC\x90", kDevice)},
        {"an SMS device of 7 characters", requestingSMS("13800138000", sevenCharacters)},
        {"a challenge that is no UUID", verifyingSMS("challenge-0001", "123456", kDevice)},
        {"a code of 5 digits", verifyingSMS(kChallenge, "12345", kDevice)},
        {"a code of 7 digits", verifyingSMS(kChallenge, "1234567", kDevice)},
        {"a code with a letter", verifyingSMS(kChallenge, "12345a", kDevice)},
        {"a verification device with a space", verifyingSMS(kChallenge, "123456", "device 0001")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Nothing is queued on it. If an argument were let through, the run would be left waiting
        // and the request would be listed, so both expectations below would fail.
        transport = std::make_shared<FakeHttpTransport>();
        const auto result = outcome(c.run);
        EXPECT_EQ(result, error(Kind::invalidResponse)) << describe(result);
        EXPECT_TRUE(transport->requests().empty());
    }
}

// The operation's run, with its result dropped: what is checked is that it ends and how.
template <typename T> Awaitable<std::string> runOf(Awaitable<T> run)
{
    // The run is taken by value and so lives in the frame of this coroutine. It still exists when
    // the client it came from is gone.
    if constexpr (std::is_void_v<T>) {
        co_await std::move(run);
    } else {
        (void)co_await std::move(run);
    }
    co_return "";
}

// Stricter than the first test, which runs the executor once before it drops the client. Here the
// client is gone before the executor has run at all, so whatever the run needs must have been
// taken during the call.
TEST_F(ServiceOperationsTest, AnOperationCalledOnAClientThatIsThenDroppedStillRuns)
{
    // A short-lived client is dropped right after the call, before the call's task first
    // runs: the run must not read the client (the sanitizer sees a late read).
    using Call = std::function<Awaitable<std::string>(const ConsumerServiceClient&)>;
    // These lambdas are not coroutines: they call the operation at once, while the client exists,
    // and return its run. A coroutine here could reach the client only after it was dropped.
    const struct {
        const char* name;
        Call call;
    } cases[] = {
        {"serviceInfo", [](const auto& c) { return runOf(c.serviceInfo()); }},
        {"taskStatus", [](const auto& c) { return runOf(c.taskStatus(kTask)); }},
        {"createLookup", [](const auto& c) { return runOf(c.createLookup("ship", "The ship sailed.", kTask)); }},
        {"signOut", [](const auto& c) { return runOf(c.signOut()); }},
        {"deleteAccount", [](const auto& c) { return runOf(c.deleteAccount()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected path and the reply come from the table, so each name above must match a row
        // there.
        const auto& row = operation(c.name);
        transport = std::make_shared<FakeHttpTransport>();
        auto on = std::make_unique<const ConsumerServiceClient>(client());
        // The order is the point of the test: call, drop the client, and only then start the task.
        auto run = c.call(*on);
        on.reset();
        auto task = Task<std::string>::spawn(ui, std::move(run));
        ui.runUntilIdle();
        ASSERT_EQ(transport->requests().size(), 1U);
        EXPECT_EQ(transport->requests().front().url.buffer(), kEndpoint + "/" + row.path);
        // The token belonged to the dropped client and must still reach the header.
        EXPECT_EQ(header(transport->requests().front(), "Authorization"), "Bearer bearer-token");
        transport->answer(200, row.reply ? encodeJson(*row.reply) : "");
        ui.runUntilIdle();
        const auto result = outcomeOf(task);
        // Empty for each row, whatever its table result says, because runOf drops the value.
        EXPECT_EQ(result, Outcome{std::string{}}) << describe(result);
    }

    // A refused argument fails where the run is awaited, not at the call, also without
    // its client.
    transport = std::make_shared<FakeHttpTransport>();
    auto on = std::make_unique<const ConsumerServiceClient>(client());
    // Has to return normally although "short" is refused. If the refusal were thrown at the call,
    // it would leave the test here, before there is a task to report it.
    auto refused = runOf(on->taskStatus("short"));
    on.reset();
    auto task = Task<std::string>::spawn(ui, std::move(refused));
    ui.runUntilIdle();
    const auto result = outcomeOf(task);
    EXPECT_EQ(result, error(Kind::invalidResponse)) << describe(result);
    EXPECT_TRUE(transport->requests().empty());
}

// The counterpart to the refusals: these three identifiers break the rule and are sent as they
// are. All three travel in the JSON body and not in the path.
TEST_F(ServiceOperationsTest, SendsWhatTheIdentifierRuleDoesNotCoverUnchecked)
{
    const struct {
        const char* why;
        Operation run;
        std::string path;
        json body;
    } cases[] = {
        {"a voice task's own identifier", discarding([](const auto& c) {
             // Neither the empty vocabulary nor "zh" appears in the expected body, whereas the
             // createVoice row of the table does send "en".
             return c.createVoice(VoiceMode::smart, "t 1", std::vector<std::string>{}, "zh");
         }),
            "v1/voice/tasks", json{{"id", "t 1"}, {"mode", "smart"}}},
        {"a lookup's own identifier", discarding([](const auto& c) { return c.createLookup("ship", "", "t/1"); }),
            "v1/lookups", json{{"id", "t/1"}, {"word", "ship"}, {"context", ""}}},
        {"a delivery identifier", discarding([](const auto& c) { return c.confirmLookup(kTask, "7"); }),
            "v1/lookups/" + kTask + "/ack", json{{"deliveryId", "7"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        transport = std::make_shared<FakeHttpTransport>();
        // Any reply would do to end the run. Its outcome is ignored because only the request is
        // examined.
        transport->queueReply(500);
        (void)outcome(c.run);
        ASSERT_EQ(transport->requests().size(), 1U);
        // path() leaves out the scheme, host and port, so the expected text needs just the leading
        // slash.
        EXPECT_EQ(transport->requests().front().url.path(), "/" + c.path);
        EXPECT_EQ(parseJson(*transport->requests().front().body), c.body);
    }
}

// Starts from the good reply of a row and changes a detail, so a failure can be traced to that
// detail. The status is 200 in each case, so the operation itself must object.
TEST_F(ServiceOperationsTest, ChecksEachReplyAgainstWhatTheCallAskedFor)
{
    // Changes a copy, so the shared table stays intact for the other cases. The named row must
    // have a reply, because the optional is dereferenced without a check.
    auto spoiled = [](const char* name, std::function<void(json&)> change) {
        auto reply = *operation(name).reply;
        change(reply);
        return reply;
    };
    const struct {
        const char* why;
        const char* name;
        json reply;
        // Not always an error: both lookupReceipt cases expect "none", and the last createVoice
        // case expects a result.
        Outcome expected;
    } cases[] = {
        {"a delivery for another word", "createLookup",
            spoiled("createLookup", [](json& j) { j["result"]["word"] = "Ship"; }), error(Kind::invalidResponse)},
        {"a delivery for another task", "createLookup", spoiled("createLookup", [](json& j) { j["taskId"] = kReport; }),
            error(Kind::invalidResponse)},
        {"a confirmation for another task", "confirmLookup",
            spoiled("confirmLookup", [](json& j) { j["taskId"] = kReport; }), error(Kind::invalidResponse)},
        {"a receipt for another task is no receipt, not an error", "lookupReceipt",
            spoiled("lookupReceipt", [](json& j) { j["receipt"]["taskId"] = kReport; }), Outcome{std::string{"none"}}},
        {"a receipt of a task not delivered", "lookupReceipt",
            spoiled("lookupReceipt", [](json& j) { j["state"] = "active"; }), Outcome{std::string{"none"}}},
        {"a translation with its languages swapped", "translate",
            spoiled("translate", [](json& j) { std::swap(j["from"], j["to"]); }), error(Kind::invalidResponse)},
        {"a dictionary answer to another query", "dictionary",
            spoiled("dictionary", [](json& j) { j["query"] = "Ship"; }), error(Kind::invalidResponse)},
        {"an SMS retry interval of 59 s", "requestSMS",
            spoiled("requestSMS", [](json& j) { j["retryAfterSeconds"] = 59; }), error(Kind::invalidResponse)},
        {"a dotted login token", "verifySMS", spoiled("verifySMS", [](json& j) { j["token"] = "a.b"; }),
            error(Kind::invalidSession)},
        {"an account whose quota does not decode", "account",
            spoiled("account", [](json& j) { j["quota"].erase("voice"); }), error(Kind::invalidResponse)},
        {"an account deletion not done", "deleteAccount",
            spoiled("deleteAccount", [](json& j) { j["deleted"] = false; }), error(Kind::invalidResponse)},
        {"a merge with a negative revision", "mergeWords", spoiled("mergeWords", [](json& j) { j["revision"] = -1; }),
            error(Kind::invalidResponse)},
        {"a voice task created under another identifier", "createVoice",
            spoiled("createVoice", [](json& j) { j["task"]["id"] = kReport; }), error(Kind::invalidResponse)},
        {"a voice task whose identifier differs only in letter case", "createVoice",
            spoiled("createVoice",
                [](json& j) {
                    // Lowers the letters and keeps digits and hyphens, so "0F8FAD5B" becomes
                    // "0f8fad5b". The lambda takes an unsigned char because tolower is undefined
                    // for negative values.
                    auto lower = kTask;
                    std::transform(lower.begin(), lower.end(), lower.begin(),
                        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                    j["task"]["id"] = lower;
                }),
            error(Kind::invalidResponse)},
        {"a voice task otherwise only decoded: unusable stream parameters pass here", "createVoice",
            spoiled("createVoice",
                [](json& j) {
                    // Two changes at once, both accepted. The erased token then shows as the dash
                    // in the expected text.
                    j["task"]["state"] = "failed";
                    j.erase("streamToken");
                }),
            Outcome{kTask + " -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        transport->queueReply(200, encodeJson(c.reply));
        const auto result = outcome(operation(c.name).run);
        EXPECT_EQ(result, c.expected) << describe(result);
    }
}

// Calls the operations through the two interfaces and not the concrete class, which would show an
// interface method that is not wired to its operation.
TEST_F(ServiceOperationsTest, TheServiceInterfacesReachTheSameOperations)
{
    auto shared = std::make_shared<ConsumerServiceClient>(client());
    std::shared_ptr<LookupService> lookups = shared;
    std::shared_ptr<WordSyncService> words = shared;
    // From here on the interface pointers alone keep the client alive. They share the original
    // control block, so the object is still destroyed as the type it was created with.
    shared.reset();

    // The five replies are queued in the order of the calls below. The fourth belongs to
    // cancelTask, which does not read it and so accepts text that is not JSON.
    transport->queueReply(200, encodeJson(delivery(kTask, "ship")));
    transport->queueReply(200, encodeJson(lookupReceiptJson(kTask)));
    transport->queueReply(200, encodeJson(*operation("lookupReceipt").reply));
    transport->queueReply(200, "ignored");
    transport->queueReply(200, R"({"revision":0,"words":[]})");
    // Captures the pointers by value, so the task shares ownership of the client while it runs.
    auto task = Task<std::string>::spawnCallable(ui, [lookups, words]() -> Awaitable<std::string> {
        const auto found = co_await lookups->createLookup("ship", "The ship sailed.", kTask);
        const auto receipt = co_await lookups->confirmLookup(kTask, found.deliveryId);
        const auto again = co_await lookups->lookupReceipt(kTask);
        co_await lookups->cancelTask(kTask);
        const auto list = co_await words->mergeWords(std::vector<WireWord>{});
        // The first "delivered" comes from the confirmation, the second from the receipt that is
        // looked up again, and 0 is the revision of the merged list.
        co_return receipt.outcome + " " + (again ? again->outcome : "none") + " " + std::to_string(list.revision);
    });
    ui.runUntilIdle();
    EXPECT_EQ(outcomeOf(task), Outcome{std::string{"delivered delivered 0"}});

    std::vector<std::string> paths;
    for (const auto& sent : transport->requests())
        paths.emplace_back(sent.url.path());
    // Also fixes the count at five, which the index 4 below depends on; the test stops here if it
    // differs.
    ASSERT_EQ(paths,
        (std::vector<std::string>{"/v1/lookups", "/v1/lookups/" + kTask + "/ack", "/v1/tasks/" + kTask,
            "/v1/tasks/" + kTask + "/cancel", "/v1/words"}));
    // Merging no words still sends a request, with "words" as an empty list and not left out.
    EXPECT_EQ(parseJson(*transport->requests()[4].body), (json{{"words", json::array()}}));
}

} // namespace
} // namespace velmora
