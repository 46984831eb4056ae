#pragma once

#include <array>
#include <memory>

#include "insertion/Clipboard.h"

namespace velmora {

// The X11 CLIPBOARD and PRIMARY selections through GTK. GTK must be initialised; every
// call, and every reply of another application, happens on the thread that runs GTK's
// main context, which is the UI executor's.
//
// The change count counts the selection's owner changes as the X server reports them
// (XFixes); `setText` returns it once the change made by our own write has arrived, so a
// later copy anywhere, ours included, moves it on. Saving asks the owner for its list of
// forms, then for each form's data; a form whose data does not arrive within a second is
// left out. Our text is served as UTF8_STRING, STRING, TEXT and text/plain;charset=utf-8.
class GtkSelectionClipboard final : public Clipboard {
public:
    GtkSelectionClipboard();
    ~GtkSelectionClipboard() override;
    GtkSelectionClipboard(const GtkSelectionClipboard&) = delete;
    GtkSelectionClipboard& operator=(const GtkSelectionClipboard&) = delete;

    [[nodiscard]] Awaitable<SavedClipboard> save(Selection selection) override;
    [[nodiscard]] Awaitable<std::uint64_t> setText(Selection selection, std::string text) override;
    [[nodiscard]] std::uint64_t changeCount(Selection selection) override;
    void restore(Selection selection, const SavedClipboard& saved) override;

    // At quit: hands what we hold on the clipboard to the desktop's clipboard manager,
    // since on X11 a selection's content goes away with its owner. Blocks while the
    // manager copies it (GTK bounds that wait).
    void storeAtQuit();

    struct Held;

private:
    [[nodiscard]] Held& held(Selection selection);

    std::array<std::shared_ptr<Held>, 2> m_held;
};

} // namespace velmora
