#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Asio.h"

namespace velmora {

// The X11 selections a paste goes through: the clipboard (Ctrl+V) and the primary
// selection (Shift+Insert in xterm-like windows).
enum class Selection { clipboard, primary };

// One form of what a selection holds: its target ("UTF8_STRING", "text/html", ...) and
// the bytes served for it.
struct ClipboardData {
    std::string target = {};
    std::string bytes = {};
    bool operator==(const ClipboardData&) const = default;
};
using SavedClipboard = std::vector<ClipboardData>;

// The desktop's shared selections. Owned by every application at once: the change count
// is what tells whether someone else has copied since we last wrote. UI thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Every form the selection offers, with its data, in the owner's order; forms whose data
    // does not arrive (in time) are left out. Empty when the selection has no owner.
    [[nodiscard]] virtual Awaitable<SavedClipboard> save(Selection selection) = 0;
    // Takes the selection with `text` as plain text and returns the change count that
    // includes this write.
    [[nodiscard]] virtual Awaitable<std::uint64_t> setText(Selection selection, std::string text) = 0;
    // How many times the selection has changed owner or content.
    [[nodiscard]] virtual std::uint64_t changeCount(Selection selection) = 0;
    // Takes the selection with `saved`, in its order; an empty list clears the selection.
    virtual void restore(Selection selection, const SavedClipboard& saved) = 0;
};

} // namespace velmora
