#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bridge/Coordinator.h"
#include "support/FakePageHost.h"
#include "support/FakeSettingsOpener.h"
#include "support/Log.h"
#include "support/ModelHarness.h"

namespace velmora::testing {

// A page coordinator over the real model of the harness and a fake page host.
struct BridgeFixture {
    ModelHarness harness; // first: its destructor runs what the coordinator leaves queued
    ScopedLogCapture logs;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<FakePageHost> host;
    std::shared_ptr<FakeSettingsOpener> settings = std::make_shared<FakeSettingsOpener>();
    ApprovedInterface::CoordinatorOptions options;
    std::shared_ptr<ApprovedInterface::Coordinator> coordinator;

    // Builds the model (when not built yet) and a coordinator for the window or the panel.
    void make(bool lookupPanel = false)
    {
        if (!model)
            model = harness.make();
        host = std::make_shared<FakePageHost>(lookupPanel);
        options.settings = settings;
        coordinator = ApprovedInterface::Coordinator::create(model, host, options);
    }
    void makeReady(bool lookupPanel = false)
    {
        make(lookupPanel);
        post({{"action", "ready"}});
    }
    ~BridgeFixture()
    {
        if (coordinator)
            coordinator->dismantle();
        coordinator.reset();
    }

    // The page posts `body` (compact JSON, as the page's bridge writes it); the UI runs.
    void post(const nlohmann::json& body)
    {
        host->post(body.dump());
        harness.runUntilIdle();
    }

    // The JSON argument of every script sent so far that calls `call`, in order.
    [[nodiscard]] std::vector<nlohmann::ordered_json> arguments(const std::string& call) const
    {
        std::vector<nlohmann::ordered_json> found;
        for (const auto& script : host->scripts) {
            if (script.rfind(call, 0) == 0)
                found.push_back(
                    nlohmann::ordered_json::parse(script.substr(call.size(), script.size() - call.size() - 1)));
        }
        return found;
    }
    // Every state object pushed so far, in order (levels left out).
    [[nodiscard]] std::vector<nlohmann::ordered_json> states() const { return arguments("window.velmoraReceive("); }
    [[nodiscard]] std::size_t pushes() const { return states().size(); }
    [[nodiscard]] nlohmann::ordered_json lastState() const
    {
        const auto all = states();
        return all.empty() ? nlohmann::ordered_json{} : all.back();
    }
    // Every recording message (what changed of a recording) sent so far, in order.
    [[nodiscard]] std::vector<nlohmann::ordered_json> recordings() const
    {
        return arguments("window.velmoraRecording && window.velmoraRecording(");
    }
    [[nodiscard]] std::vector<std::string> levels() const
    {
        std::vector<std::string> found;
        for (const auto& script : host->scripts)
            if (script.find("velmoraLevel(") != std::string::npos)
                found.push_back(script);
        return found;
    }
};

} // namespace velmora::testing
