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

// Hot keys as the X11 backend keeps them: a combination belongs to one signature at a
// time (another signature, or another application, makes it occupied); the test presses
// and releases combinations and scripts failures.
class FakeHotKeys final : public HotKeys {
public:
    std::unique_ptr<InputRegistration> installHandler(Handler handler) override
    {
        if (std::exchange(m_failHandler, false))
            throw ShortcutError{ShortcutError::Kind::unavailable};
        const auto key = m_next++;
        m_handlers.emplace(key, std::move(handler));
        return std::make_unique<Removal>([this, key] { m_handlers.erase(key); });
    }

    std::unique_ptr<InputRegistration> registerHotKey(ShortcutCombo combo, HotKeyID id) override
    {
        ++m_registrationAttempts;
        if (auto failure = std::exchange(m_failNext, std::nullopt))
            throw ShortcutError{*failure};
        if (std::find(m_otherApps.begin(), m_otherApps.end(), combo) != m_otherApps.end())
            throw ShortcutError{ShortcutError::Kind::occupied};
        for (const auto& [key, held] : m_registered) {
            if (held.first == combo && held.second.signature != id.signature)
                throw ShortcutError{ShortcutError::Kind::occupied};
        }
        const auto key = m_next++;
        m_registered.emplace(key, std::pair{combo, id});
        return std::make_unique<Removal>([this, key] { m_registered.erase(key); });
    }

    // Another application holds `combo`.
    void occupyElsewhere(ShortcutCombo combo) { m_otherApps.push_back(combo); }
    void failNextHandler() { m_failHandler = true; }
    void failNextRegistration(ShortcutError::Kind kind) { m_failNext = kind; }

    // The user presses (or, held, the key repeats) / releases `combo`: the newest
    // registration holding it sends the event to every handler. Returns whether one
    // handled it; nothing is sent when nothing holds it.
    bool press(ShortcutCombo combo) { return send(combo, HotKeyEvent::Kind::pressed); }
    bool release(ShortcutCombo combo) { return send(combo, HotKeyEvent::Kind::released); }
    // An event as it arrives, carrying any identifier.
    bool deliver(const HotKeyEvent& event)
    {
        bool handled = false;
        // Handlers may unregister while they run: call a copy.
        const auto handlers = m_handlers;
        for (const auto& [key, handler] : handlers)
            handled = handler(event) || handled;
        return handled;
    }

    [[nodiscard]] std::size_t handlerCount() const { return m_handlers.size(); }
    [[nodiscard]] std::vector<std::pair<ShortcutCombo, HotKeyID>> registered() const
    {
        std::vector<std::pair<ShortcutCombo, HotKeyID>> held;
        for (const auto& [key, value] : m_registered)
            held.push_back(value);
        return held;
    }
    [[nodiscard]] int registrationAttempts() const { return m_registrationAttempts; }

private:
    class Removal final : public InputRegistration {
    public:
        explicit Removal(std::function<void()> remove) : m_remove(std::move(remove)) { }
        ~Removal() override { m_remove(); }

    private:
        std::function<void()> m_remove;
    };

    bool send(ShortcutCombo combo, HotKeyEvent::Kind kind)
    {
        std::optional<HotKeyID> id;
        for (const auto& [key, held] : m_registered) {
            if (held.first == combo)
                id = held.second;
        }
        return id && deliver(HotKeyEvent{*id, kind});
    }

    int m_next = 0;
    std::map<int, Handler> m_handlers;
    std::map<int, std::pair<ShortcutCombo, HotKeyID>> m_registered;
    std::vector<ShortcutCombo> m_otherApps;
    bool m_failHandler = false;
    std::optional<ShortcutError::Kind> m_failNext;
    int m_registrationAttempts = 0;
};

} // namespace velmora::testing
