// The page's actions past the guard: the page's messages (one of the bridge's own action
// names with any JSON body, or any bytes at all) go through the host's guard to the real
// coordinator over the real model, whose desktop and service are the test fakes and whose
// UI runs on a manual executor under a fake clock. A run is a fresh page (signed in or not,
// the main window's or the lookup panel's) and a script of messages, with time passing or
// the service failing between them. Whatever the page sends:
// - a message the guard drops, an action the bridge does not know and an argument it
//   refuses each leave exactly one line, naming the action it refuses, and change nothing:
//   not the state the page gets, the preferences, the clipboard, the speech, the settings
//   opened, the requests to the service or the scripts run in the page;
// - nothing escapes the host's message handler;
// - every line logged is one line of UTF-8 with no control, separator or bidirectional
//   control character, whatever page text went into it;
// - the page gets only its state (one JSON object whose revision grows) and levels;
// - the run leaves no thread behind.

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzContract.h"
#include "app/bridge/Coordinator.h"
#include "support/AccountTesting.h"
#include "support/FakePageHost.h"
#include "support/FakeSettingsOpener.h"
#include "support/Log.h"
#include "support/ModelHarness.h"
#include "support/Unicode.h"
#include "system/PageMessageGuard.h"

using namespace velmora;
using namespace velmora::testing;
using ApprovedInterface::Coordinator;

namespace {

class Lines final : public LogSink {
public:
    void write(const LogRecord& record) override { records.push_back(record); }
    std::vector<LogRecord> records;
};

const std::shared_ptr<Lines>& lines()
{
    static const auto sink = [] {
        auto made = std::make_shared<Lines>();
        setLogSink(made);
        return made;
    }();
    return sink;
}

bool isUnsafeInLogLine(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f || c == 0x061c;
}

void checkLine(const std::string& line)
{
    fuzz::expect(isValidUtf8(line), "a log line that is not UTF-8");
    // UTF-16 units suffice: every character in question is below U+10000.
    for (const auto unit : toUtf16(line))
        fuzz::expect(!isUnsafeInLogLine(unit), "a log line carries a control, separator or bidirectional character");
}

std::size_t threadCount()
{
    std::size_t count = 0;
    if (auto* folder = opendir("/proc/self/task")) {
        while (const auto* entry = readdir(folder))
            count += entry->d_name[0] != '.';
        closedir(folder);
    }
    return count;
}

nlohmann::json preferenceValues(const Preferences* store)
{
    auto values = nlohmann::json::object();
    if (store)
        for (const auto& key : store->keys())
            values[key] = store->value(key).value_or(nullptr);
    return values;
}

// A page over a fresh model. `setup` chooses: bit 0 signed in, bit 1 its account refresh
// listed devices, bit 2 the lookup panel's page, bit 3 ready, bit 4 a practice
// pick open.
struct Page {
    ModelHarness harness; // first: its destructor runs what the others leave queued
    std::shared_ptr<AppModel> model;
    std::shared_ptr<FakePageHost> host;
    std::shared_ptr<FakeSettingsOpener> settings = std::make_shared<FakeSettingsOpener>();
    int relaunches = 0;
    std::shared_ptr<Coordinator> coordinator;

    explicit Page(std::uint8_t setup)
    {
        harness.permissions = noPermissions();
        model = harness.make();
        if (setup & 1) {
            harness.signIn(*model);
            harness.runUntilIdle();
            if (setup & 2)
                AccountTesting{model->account()}.devices() = std::vector<ConsumerDevice>{
                    {.id = "device-this", .name = "这台电脑", .expiresAt = 1'800'000'000'000, .current = true},
                    {.id = "device-other", .name = "另一台", .expiresAt = 1'800'000'000'000, .current = false}};
        }
        host = std::make_shared<FakePageHost>((setup & 4) != 0);
        ApprovedInterface::CoordinatorOptions options;
        options.settings = settings;
        options.relaunch = [this] { ++relaunches; };
        coordinator = Coordinator::create(model, host, options);
        if (setup & 8) {
            host->post(R"({"action":"ready"})");
            harness.runUntilIdle();
        }
        if (setup & 16)
            model->mouseLookup().setPickForTesting(LookupPick{.practiceID = "P-1"});
        harness.runUntilIdle();
    }
    ~Page()
    {
        coordinator->dismantle();
        coordinator.reset();
        model.reset();
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // What a message may change, beyond the model's inner state the state object shows.
    struct Effects {
        nlohmann::ordered_json state;
        nlohmann::json preferences;
        nlohmann::json accountPreferences;
        std::size_t scripts = 0;
        std::size_t requests = 0;
        std::size_t spoken = 0;
        int speechCancels = 0;
        std::size_t settingsOpened = 0;
        int clipboardWrites = 0;
        int relaunches = 0;
        bool operator==(const Effects&) const = default;
    };

    Effects effects()
    {
        Effects now;
        now.state = coordinator->buildState();
        now.state.erase("revision");
        now.preferences = preferenceValues(model->standardPreferences());
        if (model->preferences() != model->standardPreferences())
            now.accountPreferences = preferenceValues(model->preferences());
        now.scripts = host->scripts.size();
        now.requests = harness.transport->requests().size();
        now.spoken = harness.speech->spoken.size();
        now.speechCancels = harness.speech->cancels;
        now.settingsOpened = settings->opened.size();
        now.clipboardWrites = harness.clipboard->writes();
        now.relaunches = relaunches;
        return now;
    }
};

// How the bridge answered one message, told by the lines it logged.
enum class Answer { acted, dropped, unknownAction, refused };

Answer answerOf(const std::vector<LogRecord>& records, std::size_t from, const std::optional<std::string>& action)
{
    std::optional<Answer> answer;
    for (auto i = from; i < records.size(); ++i) {
        const auto& message = records[i].message;
        std::optional<Answer> found;
        if (message.starts_with("A message from the page was dropped: "))
            found = Answer::dropped;
        else if (message.starts_with("The page sent an unknown action "))
            found = Answer::unknownAction;
        else if (message.find(" was refused: ") != std::string::npos && message.starts_with("The page's action ")) {
            found = Answer::refused;
            fuzz::expect(action && message.starts_with("The page's action " + *action + " was refused: \""),
                "a refusal names another action");
        }
        if (!found)
            continue;
        fuzz::expect(!answer, "one message left two lines of refusal");
        fuzz::expect(records[i].level == LogLevel::error, "a refusal logged as an ordinary line");
        answer = found;
    }
    return answer.value_or(Answer::acted);
}

// Checks the scripts run in the page since `checked`, and moves it past them.
void checkScripts(const std::vector<std::string>& scripts, std::size_t& checked, std::int64_t& revision)
{
    static const std::string state = "window.velmoraReceive(";
    for (; checked < scripts.size(); ++checked) {
        const auto& script = scripts[checked];
        fuzz::expect(isValidUtf8(script), "a script for the page that is not UTF-8");
        if (script.starts_with("window.velmoraLevel("))
            continue;
        fuzz::expect(
            script.starts_with(state) && script.ends_with(")"), "a script that is neither a state nor a level");
        const auto body = nlohmann::json::parse(
            script.substr(state.size(), script.size() - state.size() - 1), nullptr, /*allow_exceptions=*/false);
        fuzz::expect(body.is_object(), "a state pushed that is not one JSON object");
        const auto found = body.find("revision");
        fuzz::expect(found != body.end() && found->is_number_integer() && found->get<std::int64_t>() > revision,
            "a state pushed whose revision does not grow");
        revision = found->get<std::int64_t>();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& log = lines();
    log->records.clear();
    const auto names = Coordinator::actionNamesForTesting();
    const auto threadsBefore = threadCount();
    {
        fuzz::Input input{data, size};
        Page page{input.byte()};
        std::int64_t revision = 0;
        std::size_t checkedScripts = 0;
        checkScripts(page.host->scripts, checkedScripts, revision);

        // Each step: a byte, then text up to a NUL. The byte's low six bits pick an action
        // of the table (its body: the text when it is a JSON object, with the action put
        // in) or, past the table, the text posted as it is; bit 6 lets a second pass, bit
        // 7 fails every request the service has not answered.
        while (input.remaining() > 0) {
            const auto step = input.byte();
            const auto text = input.piece();
            const auto choice = std::size_t{step & 0x3fu};
            std::string posted{text};
            std::optional<std::string> action;
            if (choice < names.size()) {
                auto body = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
                if (text.empty())
                    body = nlohmann::json::object();
                if (body.is_object()) {
                    body["action"] = names[choice];
                    posted = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                }
            }
            {
                const auto parsed = nlohmann::json::parse(posted, nullptr, /*allow_exceptions=*/false);
                if (parsed.is_object() && parsed.contains("action") && parsed["action"].is_string())
                    action = parsed["action"].get<std::string>();
            }

            // A state built once first: the next build holds only what changed since
            // (the vocabulary, one-shot results).
            (void)page.coordinator->buildState();
            const auto before = page.effects();
            const auto linesBefore = log->records.size();
            fuzz::expect(page.host->post(posted), "the page's message reached no handler");
            page.harness.runUntilIdle();
            const auto answer = answerOf(log->records, linesBefore, action);
            if (answer != Answer::acted) {
                fuzz::expect(log->records.size() - linesBefore == 1, "a refused message left more than its one line");
                fuzz::expect(page.effects() == before, "a refused message changed something");
            }
            if (answer == Answer::dropped)
                fuzz::expect(posted.size() > kPageMessageLimit || !action, "the guard dropped a message it takes");
            if (answer == Answer::acted)
                fuzz::expect(action && posted.size() <= kPageMessageLimit, "a message the guard drops was acted on");
            if (answer != Answer::dropped) {
                const bool known = std::find(names.begin(), names.end(), *action) != names.end();
                fuzz::expect(known == (answer != Answer::unknownAction), "an action told known or unknown wrongly");
            }
            checkScripts(page.host->scripts, checkedScripts, revision);

            if (step & 0x40)
                page.harness.clock.advance(std::chrono::seconds{1});
            if (step & 0x80) {
                while (page.harness.transport->waiting() > 0) {
                    page.harness.transport->fail(TransportError::Kind::connectionLost);
                    page.harness.runUntilIdle();
                }
            }
            checkScripts(page.host->scripts, checkedScripts, revision);
        }
    }
    for (const auto& record : log->records)
        checkLine(record.message);
    fuzz::expect(threadCount() <= threadsBefore, "a run left a thread behind");
    return 0;
}
