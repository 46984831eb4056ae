#include "app/shell/PageBridges.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/FakePageHost.h"
#include "support/FakeSettingsOpener.h"
#include "support/ModelHarness.h"

namespace velmora {
namespace {

using testing::FakePageHost;
using testing::ModelHarness;

std::size_t statePushes(const FakePageHost& host)
{
    std::size_t pushes = 0;
    for (const auto& script : host.scripts)
        pushes += script.rfind("window.velmoraReceive(", 0) == 0 ? 1 : 0;
    return pushes;
}

struct ReadyPage {
    ReadyPage(const std::shared_ptr<AppModel>& model, bool lookupPanel)
        : host(std::make_shared<FakePageHost>(lookupPanel))
    {
        ApprovedInterface::CoordinatorOptions options;
        options.settings = std::make_shared<testing::FakeSettingsOpener>();
        bridge = ApprovedInterface::Coordinator::create(model, host, options);
        host->post(R"({"action":"ready"})");
    }
    std::shared_ptr<FakePageHost> host;
    std::shared_ptr<ApprovedInterface::Coordinator> bridge;
};

// Coming back from another application, the panel's page is brought up to date as the
// window's is: a lookup panel left open shows what changed meanwhile.
TEST(PageBridges, BecomingActiveBringsBothPagesTheState)
{
    ModelHarness harness;
    const auto model = harness.make();
    ReadyPage window{model, false};
    ReadyPage panel{model, true};
    harness.runUntilIdle();
    const auto windowBefore = statePushes(*window.host);
    const auto panelBefore = statePushes(*panel.host);

    const PageBridges bridges{.main = window.bridge, .panel = panel.bridge};
    bridges.becameActive();
    harness.runUntilIdle();
    EXPECT_EQ(statePushes(*window.host), windowBefore + 1);
    EXPECT_EQ(statePushes(*panel.host), panelBefore + 1);

    // Before the panel made its page, and after the window closed, the other one still hears.
    const PageBridges panelOnly{.panel = panel.bridge};
    panelOnly.becameActive();
    harness.runUntilIdle();
    EXPECT_EQ(statePushes(*panel.host), panelBefore + 2);

    bridges.dismantle();
    bridges.becameActive();
    harness.runUntilIdle();
    EXPECT_EQ(statePushes(*window.host), windowBefore + 1);
    EXPECT_EQ(statePushes(*panel.host), panelBefore + 2);
}

} // namespace
} // namespace velmora
