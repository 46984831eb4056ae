#pragma once

#include <functional>
#include <memory>

#include "app/overlays/FlashPanel.h"

namespace velmora {

// The flash message's window on GTK 3 and X11: an override-redirect popup (never focused,
// never in the task list, above other windows), drawn as a dark card with round corners,
// by an RGBA visual under a compositor and by the X shape extension without one. A message
// without undo gets an empty input shape, so every click reaches the window beneath.
// UI thread, after gtk_init.
class GtkFlashPanel final : public FlashPanel {
public:
    GtkFlashPanel();
    ~GtkFlashPanel() override;
    GtkFlashPanel(const GtkFlashPanel&) = delete;
    GtkFlashPanel& operator=(const GtkFlashPanel&) = delete;

    [[nodiscard]] Size fittingSize(const FlashContent& content) override;
    void setContent(const FlashContent& content, std::function<void()> undo) override;
    void setIgnoresMouseEvents(bool ignores) override;
    void setFrame(const Rect& frame) override;
    [[nodiscard]] Rect frame() const override { return m_frame; }
    void show() override;
    void hide() override;
    [[nodiscard]] bool isVisible() const override;

    // The X window, for tests that look at it from outside.
    [[nodiscard]] unsigned long xid() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
    Rect m_frame;
};

} // namespace velmora
