#pragma once

#include <functional>
#include <map>
#include <string>

#include "insertion/Clipboard.h"

namespace velmora::testing {

// The desktop's selections, held in memory. Every write, ours or "another
// application's" (`copyElsewhere`), moves the change count. A save answers after one turn of the executor, as another
// application's reply would.
class FakeClipboard final : public Clipboard {
public:
    struct Held {
        SavedClipboard contents;
        std::uint64_t count = 0;
    };

    // Another application copies `contents`.
    void copyElsewhere(Selection selection, SavedClipboard contents);
    [[nodiscard]] const SavedClipboard& contents(Selection selection) { return m_held[selection].contents; }
    // Runs during every save: what may happen while the saved forms are read.
    void onSave(std::function<void()> hook) { m_onSave = std::move(hook); }
    [[nodiscard]] int saves() const { return m_saves; }
    [[nodiscard]] int writes() const { return m_writes; }

    [[nodiscard]] Awaitable<SavedClipboard> save(Selection selection) override;
    [[nodiscard]] Awaitable<std::uint64_t> setText(Selection selection, std::string text) override;
    [[nodiscard]] std::uint64_t changeCount(Selection selection) override { return m_held[selection].count; }
    void restore(Selection selection, const SavedClipboard& saved) override;

private:
    std::map<Selection, Held> m_held;
    std::function<void()> m_onSave;
    int m_saves = 0;
    int m_writes = 0;
};

} // namespace velmora::testing
