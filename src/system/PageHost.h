#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// One hosted copy of the page (the main window's or the lookup panel's), as its bridge
// coordinator sees it. Everything runs on the UI thread. The real host is
// `WebKitPageHost`; tests use `FakePageHost`.
class PageHost {
public:
    // The text of a message the page posted from its top frame, before any check.
    using MessageHandler = std::function<void(std::string text)>;

    virtual ~PageHost() = default;

    // The address the view shows now; empty before anything loaded and once dismantled.
    [[nodiscard]] virtual std::string uri() const = 0;
    // True for the lookup panel's copy, false for the main window's.
    [[nodiscard]] virtual bool lookupPanel() const = 0;
    // The host window is mapped, not minimised and not fully covered.
    [[nodiscard]] virtual bool windowVisible() const = 0;

    // Runs a script in the page's own world, in the top frame; its result and errors are
    // ignored. Does nothing once dismantled.
    virtual void evaluate(std::string_view script) = 0;

    // The one receiver of the page's messages (replacing any earlier one).
    virtual void setMessageHandler(MessageHandler handler) = 0;
    // Called whenever the host window's visibility may have changed.
    virtual void setVisibilityHandler(std::function<void()> handler) = 0;

    // Ends the bridge: the page can post nothing more, and nothing more is evaluated.
    virtual void dismantle() = 0;
};

} // namespace velmora
