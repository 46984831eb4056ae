#pragma once

#include <functional>
#include <optional>
#include <string>

#include "system/FloatingWindow.h"

namespace velmora {

// What one flash message shows: its text, the width it must fit in (none: one unwrapped
// line) and whether it carries the "撤销" button.
struct FlashContent {
    std::string text = {};
    std::optional<double> width = {};
    bool undo = false;
    bool operator==(const FlashContent&) const = default;
};

// The flash message's floating window and its view: a dark rounded card with the text
// and, for a message with undo, a "撤销" button.
class FlashPanel : public FloatingWindow {
public:
    // The size the content takes when laid out, padding included.
    [[nodiscard]] virtual Size fittingSize(const FlashContent& content) = 0;
    // Replaces the content; a press of the button runs `undo`.
    virtual void setContent(const FlashContent& content, std::function<void()> undo) = 0;
};

} // namespace velmora
