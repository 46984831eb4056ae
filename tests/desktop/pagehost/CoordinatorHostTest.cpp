// A page coordinator over the real model and the real WebKit host, on the fixture page:
// its "ready" brings the whole state, changes of the model bring one more, and after
// dismantling nothing more passes either way.

#include "app/bridge/Coordinator.h"
#include "support/AccountTesting.h"
#include "support/MainLoop.h"
#include "support/ModelHarness.h"
#include "system/WebKitPageHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora {
namespace {

using nlohmann::json;

// The real host with a tap on its messages, so the test sees the fixture page's echoes
// that the coordinator itself ignores.
class TappedHost final : public PageHost {
public:
    explicit TappedHost(WebKitPageHost::Options options) : real(std::move(options)) { }

    [[nodiscard]] std::string uri() const override { return real.uri(); }
    [[nodiscard]] bool lookupPanel() const override { return real.lookupPanel(); }
    [[nodiscard]] bool windowVisible() const override { return real.windowVisible(); }
    void evaluate(std::string_view script) override { real.evaluate(script); }
    void setMessageHandler(MessageHandler handler) override
    {
        real.setMessageHandler([this, handler = std::move(handler)](std::string text) {
            if (auto body = json::parse(text, nullptr, false); !body.is_discarded())
                seen.push_back(std::move(body));
            if (handler)
                handler(std::move(text));
        });
    }
    void setVisibilityHandler(std::function<void()> handler) override { real.setVisibilityHandler(std::move(handler)); }
    void dismantle() override { real.dismantle(); }

    WebKitPageHost real;
    std::vector<json> seen;
};

class CoordinatorOnWebKit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XInitThreads();
        gtk_init(nullptr, nullptr);
    }

    void SetUp() override
    {
        const char* folder = std::getenv("VELMORA_PAGE_FIXTURE");
        host = std::make_shared<TappedHost>(WebKitPageHost::Options{folder ? folder : "", false, true});
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), host->real.widget());
        gtk_widget_show_all(window);
        harness.permissions = testing::noPermissions();
        model = harness.make();
        coordinator = ApprovedInterface::Coordinator::create(model, host);
    }
    void TearDown() override
    {
        coordinator->dismantle();
        coordinator.reset();
        gtk_widget_destroy(window);
    }

    // Runs the GTK main loop and the model's UI queue until `done` holds.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        return testing::pumpUntil(
            [&] {
                harness.runUntilIdle();
                return done();
            },
            limit);
    }
    [[nodiscard]] std::vector<json> echoes() const
    {
        std::vector<json> found;
        for (const auto& message : host->seen)
            if (message.value("action", "") == "echo")
                found.push_back(message["state"]);
        return found;
    }

    testing::ModelHarness harness;
    std::shared_ptr<AppModel> model;
    std::shared_ptr<TappedHost> host;
    GtkWidget* window = nullptr;
    std::shared_ptr<ApprovedInterface::Coordinator> coordinator;
};

TEST_F(CoordinatorOnWebKit, ReadyBringsTheStateAndAChangeOneMorePush)
{
    ASSERT_TRUE(pumpUntil([&] { return !echoes().empty(); })) << "no state reached the page";
    const auto first = echoes().front();
    EXPECT_EQ(first["revision"], 1);
    EXPECT_EQ(first["logged"], false);
    EXPECT_TRUE(first.contains("vocabulary"));

    // A line separator and a sign beyond ASCII cross into the page's script intact.
    AccountTesting{model->account()}.notice() = accountLine("第一 \u2028 ✓");
    AccountTesting{model->account()}.cardNotice() = CardNotice{.kind = CardNotice::Kind::noCard};
    ASSERT_TRUE(pumpUntil([&] { return echoes().size() >= 2; }));
    const auto second = echoes().back();
    EXPECT_EQ(second["revision"], 2);
    EXPECT_EQ(second["accountNotice"], accountNoticeText(accountLine("第一 \u2028 ✓")));
    EXPECT_EQ(second["cardNotice"], "现在没有可用的重置卡。");
    EXPECT_EQ(echoes().size(), 2U);
}

TEST_F(CoordinatorOnWebKit, AfterDismantlingNoPushAndNoMessagePass)
{
    ASSERT_TRUE(pumpUntil([&] { return !echoes().empty(); }));
    coordinator->dismantle();
    const auto seen = host->seen.size();
    AccountTesting{model->account()}.notice() = accountLine("after");
    coordinator->becameActive();
    // The page posts behind the host's back: nothing may arrive.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(host->real.widget()),
        "document.dispatchEvent(new CustomEvent('velmora-message', {detail: '{\"action\":\"ready\"}'}))", -1, nullptr,
        nullptr, nullptr, nullptr, nullptr);
    // Something that must come after any late push: a timer well beyond a UI turn.
    bool waited = false;
    g_timeout_add(
        300,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &waited);
    ASSERT_TRUE(pumpUntil([&] { return waited; }));
    EXPECT_EQ(host->seen.size(), seen);
    EXPECT_EQ(host->real.uri(), "");
}

} // namespace
} // namespace velmora
