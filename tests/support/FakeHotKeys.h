#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "input/HotKeys.h"
#include "input/ShortcutError.h"

namespace velmora::testing {

// Hot keys as the X11 backend keeps them: a combination is grabbed by its first
// registration and let go with its last, belongs to one owner at a time (another
// registration, or another application, makes it occupied) and its newest registration
// gets its events. The test presses and releases combinations and scripts failures.
class FakeHotKeys final : public HotKeys {
public:
    std::unique_ptr<InputRegistration> registerHotKey(
        ShortcutCombo combo, Handler handler, const InputRegistration* replacing) override
    {
        ++m_registrationAttempts;
        if (auto failure = std::exchange(m_failNext, std::nullopt))
            throw ShortcutError{*failure};
        if (std::find(m_otherApps.begin(), m_otherApps.end(), combo) != m_otherApps.end())
            throw ShortcutError{ShortcutError::Kind::occupied};
        const auto holders = holdersOf(combo);
        const auto* replaced = dynamic_cast<const Registration*>(replacing);
        if (!holders.empty() && (!replaced || holders != std::vector{replaced->key()}))
            throw ShortcutError{ShortcutError::Kind::occupied};
        if (holders.empty())
            m_grabbed.push_back(combo);
        const auto key = m_next++;
        m_registered.emplace(key, std::pair{combo, std::move(handler)});
        return std::make_unique<Registration>(*this, key);
    }

    // Another application holds `combo`.
    void occupyElsewhere(ShortcutCombo combo) { m_otherApps.push_back(combo); }
    void failNextRegistration(ShortcutError::Kind kind) { m_failNext = kind; }

    // The user presses (or, held, the key repeats) / releases `combo`: the newest
    // registration holding it gets the event. Returns whether one did.
    bool press(ShortcutCombo combo) { return send(combo, HotKeyTransition::pressed); }
    bool release(ShortcutCombo combo) { return send(combo, HotKeyTransition::released); }

    // The combinations held now.
    [[nodiscard]] std::vector<ShortcutCombo> held() const
    {
        std::vector<ShortcutCombo> combos;
        for (const auto& [key, registration] : m_registered) {
            if (std::find(combos.begin(), combos.end(), registration.first) == combos.end())
                combos.push_back(registration.first);
        }
        return combos;
    }
    // Every grab and ungrab so far, in order.
    [[nodiscard]] const std::vector<ShortcutCombo>& grabbed() const { return m_grabbed; }
    [[nodiscard]] const std::vector<ShortcutCombo>& ungrabbed() const { return m_ungrabbed; }
    [[nodiscard]] int registrationAttempts() const { return m_registrationAttempts; }

private:
    class Registration final : public InputRegistration {
    public:
        Registration(FakeHotKeys& owner, int key) : m_owner(owner), m_key(key) { }
        ~Registration() override { m_owner.remove(m_key); }
        [[nodiscard]] int key() const { return m_key; }

    private:
        FakeHotKeys& m_owner;
        int m_key;
    };

    [[nodiscard]] std::vector<int> holdersOf(ShortcutCombo combo) const
    {
        std::vector<int> keys;
        for (const auto& [key, registration] : m_registered) {
            if (registration.first == combo)
                keys.push_back(key);
        }
        return keys;
    }

    void remove(int key)
    {
        const auto found = m_registered.find(key);
        if (found == m_registered.end())
            return;
        const auto combo = found->second.first;
        m_registered.erase(found);
        if (holdersOf(combo).empty())
            m_ungrabbed.push_back(combo);
    }

    bool send(ShortcutCombo combo, HotKeyTransition transition)
    {
        const auto holders = holdersOf(combo);
        if (holders.empty())
            return false;
        // A copy: the handler may drop its own registration while it runs.
        const auto handler = m_registered.at(holders.back()).second;
        if (handler)
            handler(transition);
        return true;
    }

    int m_next = 0;
    std::map<int, std::pair<ShortcutCombo, Handler>> m_registered;
    std::vector<ShortcutCombo> m_otherApps;
    std::vector<ShortcutCombo> m_grabbed;
    std::vector<ShortcutCombo> m_ungrabbed;
    std::optional<ShortcutError::Kind> m_failNext;
    int m_registrationAttempts = 0;
};

} // namespace velmora::testing
