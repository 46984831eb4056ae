// The page checks every body against its own action table (web/js/bridge.js) before it
// posts it, and the bridge checks it again as it reads each argument. The two must agree:
// a body the page lets through and the bridge refuses is a button that does nothing; a
// body the page refuses and the bridge takes is a limit only the page keeps. These tests
// read the page's table and put each argument's edge cases to both checks: the page's own
// code in node, and the real coordinator over the real model.

#include "BridgeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "support/ChildProcess.h"
#include "support/TempDirectory.h"

namespace velmora::testing {
namespace {

using ApprovedInterface::Coordinator;
using nlohmann::json;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string{value} : std::string{};
}

// One line of JSON from the page's check script (page-checks.mjs), run in node on the
// page's own bridge module; `bodies`, when given, are put to the page's check.
json runPageChecks(const std::optional<json>& bodies = std::nullopt)
{
    const auto node = environment("VELMORA_NODE");
    const auto bridge = environment("VELMORA_PAGE_BRIDGE");
    const auto script = environment("VELMORA_PAGE_CHECKS");
    if (node.empty() || bridge.empty() || script.empty()) {
        ADD_FAILURE() << "VELMORA_NODE, VELMORA_PAGE_BRIDGE and VELMORA_PAGE_CHECKS are set by CTest";
        return json{};
    }
    std::vector<std::string> argv{node, script, bridge};
    const TempDirectory folder;
    if (bodies) {
        std::ofstream{folder / "bodies.json"} << bodies->dump();
        argv.push_back((folder / "bodies.json").string());
    }
    ChildProcess checks{argv, true};
    const auto line = checks.readLine();
    const auto answer = json::parse(line, nullptr, false);
    if (answer.is_discarded())
        ADD_FAILURE() << "the page's check script answered no JSON: " << line.substr(0, 200);
    return answer;
}

// A string of exactly `characters` characters whose last ones take more than one code
// point each: an accent written as a combining mark, and a family joined with U+200D.
std::string textOfLength(std::size_t characters)
{
    const std::string accented = "e\xCC\x81";
    const std::string joined = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    if (characters == 0)
        return {};
    if (characters == 1)
        return accented;
    return std::string(characters - 2, 'a') + accented + joined;
}

json wordList(std::size_t entries)
{
    auto list = json::array();
    for (std::size_t i = 0; i < entries; ++i)
        list.push_back({{"id", "w" + std::to_string(i)}, {"text", "word" + std::to_string(i)}, {"kind", "人名"}});
    return list;
}

// Values the bridge reads beyond the page's rules, where any other value of the right
// type would not reach the model: "permission" opens only the settings it knows, and a
// practice pick answers the pick the model has open.
const std::map<std::pair<std::string, std::string>, json>& meaningfulValues()
{
    static const std::map<std::pair<std::string, std::string>, json> values{
        {{"permission", "key"}, "axPermission"},
        {{"practicePick", "id"}, "P-1"},
        {{"practicePick", "sentence"}, "a word here"},
        {{"practicePick", "index"}, 2},
    };
    return values;
}

json ordinaryValue(const std::string& action, const std::string& argument, const json& rule)
{
    if (const auto found = meaningfulValues().find({action, argument}); found != meaningfulValues().end())
        return found->second;
    const auto kind = rule.value("kind", "");
    if (kind == "string")
        return rule.contains("oneOf") ? rule["oneOf"][0] : json("word");
    if (kind == "int")
        return rule.contains("min") ? rule["min"] : rule.contains("max") ? rule["max"] : json(1);
    if (kind == "double")
        return 1.5;
    if (kind == "bool")
        return true;
    if (kind == "object")
        return json::object();
    if (kind == "list")
        return wordList(1);
    ADD_FAILURE() << action << "." << argument << " has a kind these tests do not know: " << kind;
    return nullptr;
}

// One body: the action's ordinary body with one argument changed (or none).
struct Case {
    std::string why;
    std::string action;
    std::string argument;
    bool optional = false;
    bool pageTakes = false; // what the page's table says of it
    bool atLimit = false; // a value the page takes at the edge of a limit
    json body;

    // Whether the bridge's answer is told by what it does rather than by its log: an
    // optional argument is never refused, only used or left aside.
    [[nodiscard]] bool needsItsOwnPage() const { return optional && (!pageTakes || atLimit); }
};

// The changed values one argument's rule allows and refuses.
struct Edges {
    std::vector<std::pair<std::string, json>> taken;
    std::vector<std::pair<std::string, json>> limits; // taken, at the edge of a limit
    std::vector<std::pair<std::string, json>> refused;
};

Edges edgesOf(const json& rule)
{
    Edges edges;
    const auto kind = rule.value("kind", "");
    if (kind == "string") {
        if (rule.contains("oneOf"))
            for (const auto& value : rule["oneOf"])
                edges.taken.emplace_back("the allowed value " + value.get<std::string>(), value);
        if (rule.contains("oneOf"))
            edges.refused.emplace_back("a value not allowed", "other");
        if (rule.contains("max")) {
            const auto max = rule["max"].get<std::size_t>();
            edges.limits.emplace_back("at its limit", textOfLength(max));
            edges.refused.emplace_back("one character past its limit", textOfLength(max) + "a");
        }
        if (rule.value("nonEmpty", false))
            edges.refused.emplace_back("empty", "");
        edges.refused.emplace_back("a number", 7);
    } else if (kind == "int") {
        if (rule.contains("min")) {
            edges.limits.emplace_back("at its least", rule["min"]);
            edges.refused.emplace_back("below its least", rule["min"].get<std::int64_t>() - 1);
        }
        if (rule.contains("max")) {
            edges.limits.emplace_back("at its most", rule["max"]);
            edges.refused.emplace_back("above its most", rule["max"].get<std::int64_t>() + 1);
        }
        edges.refused.emplace_back("a fraction", 1.5);
        edges.refused.emplace_back("a string", "1");
        edges.refused.emplace_back("a Boolean", true);
    } else if (kind == "double") {
        edges.taken.emplace_back("a whole number", 2);
        edges.refused.emplace_back("a string", "1.5");
        edges.refused.emplace_back("a Boolean", true);
    } else if (kind == "bool") {
        edges.taken.emplace_back("false", false);
        edges.refused.emplace_back("a number", 1);
        edges.refused.emplace_back("a string", "true");
    } else if (kind == "object") {
        edges.refused.emplace_back("a list", json::array());
        edges.refused.emplace_back("a string", "{}");
    } else if (kind == "list") {
        edges.taken.emplace_back("empty", json::array());
        if (rule.contains("max")) {
            const auto max = rule["max"].get<std::size_t>();
            edges.limits.emplace_back("at its limit", wordList(max));
            edges.refused.emplace_back("one entry past its limit", wordList(max + 1));
        }
        edges.refused.emplace_back("an object", json::object());
        edges.refused.emplace_back("a list of numbers", json::array({1}));
    }
    edges.refused.emplace_back("null", nullptr);
    return edges;
}

std::vector<Case> casesOf(const std::string& action, const json& rules)
{
    auto ordinary = json{{"action", action}};
    for (const auto& [argument, rule] : rules.items())
        ordinary[argument] = ordinaryValue(action, argument, rule);

    std::vector<Case> cases{{action + ", ordinary", action, "", false, true, false, ordinary}};
    for (const auto& [argument, rule] : rules.items()) {
        const bool optional = rule.value("optional", false);
        const auto edges = edgesOf(rule);
        const auto add = [&](const std::string& why, bool taken, bool atLimit, const json& body) {
            cases.push_back({action + "." + argument + " " + why, action, argument, optional, taken, atLimit, body});
        };
        const auto changed = [&](const json& value) {
            auto body = ordinary;
            body[argument] = value;
            return body;
        };
        for (const auto& [why, value] : edges.taken)
            add(why, true, false, changed(value));
        for (const auto& [why, value] : edges.limits)
            add(why, true, true, changed(value));
        for (const auto& [why, value] : edges.refused)
            add(why, false, false, changed(value));
        auto without = ordinary;
        without.erase(argument);
        add("left out", optional, false, without);
    }
    // The bodies that share a page first (see below).
    std::stable_partition(cases.begin(), cases.end(), [](const Case& c) { return !c.needsItsOwnPage(); });
    return cases;
}

// What the bridge did with one body: the states it pushed and the lines it logged.
struct Outcome {
    std::vector<std::string> scripts;
    std::vector<std::string> lines;
    bool operator==(const Outcome&) const = default;

    [[nodiscard]] bool logged(std::string_view part) const
    {
        return std::any_of(
            lines.begin(), lines.end(), [&](const auto& line) { return line.find(part) != std::string::npos; });
    }
};

// A ready page of a signed-in account, with a practice pick open for it to answer.
class SignedInPage {
public:
    SignedInPage()
    {
        m_f.harness.permissions = noPermissions();
        m_f.model = m_f.harness.make();
        m_f.harness.signIn(*m_f.model);
        m_f.harness.runUntilIdle();
        m_f.makeReady();
        m_f.model->mouseLookup().setPickForTesting(LookupPick{.practiceID = "P-1"});
    }

    // The page posts `text` as written; the UI runs until idle.
    Outcome post(const std::string& text)
    {
        const auto scriptsBefore = m_f.host->scripts.size();
        const auto linesBefore = m_f.logs.sink().messages().size();
        m_f.host->post(text);
        m_f.harness.runUntilIdle();
        // The model names each pick anew: two runs differ in those names only.
        static const std::regex uuid{"[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}"};
        Outcome outcome;
        for (auto script = m_f.host->scripts.begin() + static_cast<std::ptrdiff_t>(scriptsBefore);
             script != m_f.host->scripts.end(); ++script)
            outcome.scripts.push_back(std::regex_replace(*script, uuid, "UUID"));
        const auto lines = m_f.logs.sink().messages();
        outcome.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
        return outcome;
    }

private:
    BridgeFixture m_f;
};

TEST(PageContract, ThePageAndTheBridgeKnowTheSameActions)
{
    const auto table = runPageChecks();
    ASSERT_TRUE(table.is_object());
    std::set<std::string> page;
    for (const auto& [name, rules] : table.items())
        page.insert(name);
    std::set<std::string> bridge;
    for (const auto name : Coordinator::actionNamesForTesting())
        bridge.emplace(name);
    for (const auto& name : page)
        EXPECT_TRUE(bridge.count(name)) << "the page posts " << name << ", which the bridge does not know";
    for (const auto& name : bridge)
        EXPECT_TRUE(page.count(name)) << "the bridge acts on " << name << ", which the page's table lacks";
}

TEST(PageContract, TheBridgeRefusesExactlyWhatThePageRefuses)
{
    const auto table = runPageChecks();
    ASSERT_TRUE(table.is_object());
    std::vector<Case> cases;
    for (const auto& [action, rules] : table.items())
        for (auto& c : casesOf(action, rules))
            cases.push_back(std::move(c));
    auto bodies = json::array();
    for (const auto& c : cases)
        bodies.push_back(c.body);
    const auto verdicts = runPageChecks(bodies);
    ASSERT_TRUE(verdicts.is_array());
    ASSERT_EQ(verdicts.size(), cases.size());

    // The bridge reads an optional argument it cannot use as left out: what it does then
    // is the outcome to compare with, once per argument.
    std::map<std::pair<std::string, std::string>, Outcome> leftOut;
    const auto outcomeWithout = [&](const Case& c) -> const Outcome& {
        const auto key = std::pair{c.action, c.argument};
        if (!leftOut.count(key)) {
            auto without = c.body;
            without.erase(c.argument);
            leftOut.emplace(key, SignedInPage{}.post(without.dump()));
        }
        return leftOut.at(key);
    };
    std::unique_ptr<SignedInPage> shared;
    std::string sharedAction;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& verdict = verdicts[i];
        SCOPED_TRACE(c.why);
        ASSERT_EQ(verdict.value("ok", false), c.pageTakes) << "the page's check: " << verdict.dump();
        if (!c.pageTakes && !c.argument.empty()) {
            EXPECT_EQ(verdict.value("key", ""), c.argument) << "the page's check: " << verdict.dump();
        }

        // The bridge gets what the page would post; a body the page refuses, as written here.
        const auto text = c.pageTakes ? verdict["text"].get<std::string>() : c.body.dump();
        // The log tells whether a body was refused whatever the page went through before,
        // so the bodies of one action share a page; a body whose outcome is compared gets a
        // fresh one. One page at a time: each captures the log for itself.
        if (c.needsItsOwnPage() || sharedAction != c.action)
            shared.reset();
        if (!c.needsItsOwnPage() && !shared) {
            shared = std::make_unique<SignedInPage>();
            sharedAction = c.action;
        }
        const auto outcome = c.needsItsOwnPage() ? SignedInPage{}.post(text) : shared->post(text);
        const auto shown = text.substr(0, 200);
        EXPECT_FALSE(outcome.logged("unknown action")) << shown;
        if (c.pageTakes) {
            EXPECT_FALSE(outcome.logged("was refused")) << shown;
            if (c.optional && c.atLimit) {
                EXPECT_FALSE(outcome == outcomeWithout(c)) << "the bridge dropped a value the page takes: " << shown;
            }
        } else if (!c.optional) {
            EXPECT_TRUE(outcome.logged("action " + c.action + " was refused: \"" + c.argument + "\"")) << shown;
        } else {
            EXPECT_FALSE(outcome.logged("was refused")) << shown;
            EXPECT_TRUE(outcome == outcomeWithout(c)) << "the bridge used a value the page refuses: " << shown;
        }
    }
}

} // namespace
} // namespace velmora::testing
