#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "insertion/KeyInjector.h"

namespace velmora::testing {

// Synthetic keys recorded instead of sent. Key codes are those of a US layout on X.org.
class FakeKeyInjector final : public KeyInjector {
public:
    static constexpr std::uint32_t kControl = 37;
    static constexpr std::uint32_t kShift = 50;
    static constexpr std::uint32_t kV = 55;
    static constexpr std::uint32_t kInsert = 118;

    void setAvailable(bool available) { m_available = available; }
    void removeKey(PasteKey key) { m_codes.erase(key); }
    // Runs after the events are posted: the focused application's reaction.
    void onPost(std::function<void()> reaction) { m_onPost = std::move(reaction); }
    [[nodiscard]] const std::vector<std::vector<KeyEvent>>& posted() const { return m_posted; }
    // A key the user holds down (the shortcut's), until released.
    void holdKey(bool held) { m_held = held; }

    [[nodiscard]] bool available() override { return m_available; }
    [[nodiscard]] bool keysHeld() override { return m_held; }
    [[nodiscard]] std::optional<std::uint32_t> keycode(PasteKey key) override
    {
        const auto found = m_codes.find(key);
        return found == m_codes.end() ? std::nullopt : std::optional{found->second};
    }
    void post(std::span<const KeyEvent> events) override
    {
        m_posted.emplace_back(events.begin(), events.end());
        if (m_onPost)
            m_onPost();
    }

private:
    bool m_available = true;
    bool m_held = false;
    std::map<PasteKey, std::uint32_t> m_codes{
        {PasteKey::control, kControl}, {PasteKey::shift, kShift}, {PasteKey::v, kV}, {PasteKey::insert, kInsert}};
    std::function<void()> m_onPost;
    std::vector<std::vector<KeyEvent>> m_posted;
};

} // namespace velmora::testing
