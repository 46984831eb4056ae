#pragma once

#include "system/PageAddress.h"
#include "system/PageHost.h"

#include <string>
#include <vector>

namespace velmora::testing {

// A page host the test plays: it records every evaluated script, lets the test post
// messages as the page's top frame would, and sets the address and visibility.
class FakePageHost final : public PageHost {
public:
    explicit FakePageHost(bool lookupPanel = false) : m_lookupPanel(lookupPanel), m_uri(pageEntryUri(lookupPanel)) { }

    [[nodiscard]] std::string uri() const override { return m_dismantled ? std::string{} : m_uri; }
    [[nodiscard]] bool lookupPanel() const override { return m_lookupPanel; }
    [[nodiscard]] bool windowVisible() const override { return m_visible; }
    void evaluate(std::string_view script) override
    {
        if (!m_dismantled)
            scripts.emplace_back(script);
    }
    void setMessageHandler(MessageHandler handler) override { m_messageHandler = std::move(handler); }
    void setVisibilityHandler(std::function<void()> handler) override { m_visibilityHandler = std::move(handler); }
    void dismantle() override
    {
        m_dismantled = true;
        m_messageHandler = nullptr;
        m_visibilityHandler = nullptr;
    }

    // The page posts `text`; false when nothing received it.
    bool post(const std::string& text)
    {
        if (m_dismantled || !m_messageHandler)
            return false;
        m_messageHandler(text);
        return true;
    }
    void setUri(std::string uri) { m_uri = std::move(uri); }
    void setVisible(bool visible)
    {
        m_visible = visible;
        if (m_visibilityHandler)
            m_visibilityHandler();
    }
    [[nodiscard]] bool dismantled() const noexcept { return m_dismantled; }

    std::vector<std::string> scripts;

private:
    bool m_lookupPanel;
    std::string m_uri;
    bool m_visible = true;
    bool m_dismantled = false;
    MessageHandler m_messageHandler;
    std::function<void()> m_visibilityHandler;
};

} // namespace velmora::testing
