#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "input/InputMonitors.h"

namespace velmora::testing {

// Input monitors driven by the test: it sets trust, says how many monitors an install
// gets (0: none could be installed), and sends events to every installed listener.
class FakeInputMonitors final : public InputMonitors {
public:
    bool trusted = true;
    int monitorsPerInstall = 2; // a global and a local monitor

    bool isTrusted() override { return trusted; }

    std::vector<std::unique_ptr<InputRegistration>> install(Listener listener) override
    {
        ++m_installs;
        std::vector<std::unique_ptr<InputRegistration>> installed;
        if (monitorsPerInstall == 0)
            return installed;
        const auto key = m_next++;
        m_listeners.emplace(key, std::move(listener));
        installed.push_back(std::make_unique<Removal>(*this, key));
        for (int i = 1; i < monitorsPerInstall; ++i)
            installed.push_back(std::make_unique<Removal>(*this, -1));
        return installed;
    }

    // A modifier key changes: `held` is the stored mask after the change.
    void modifierChange(std::uint32_t keyCode, std::uint32_t held, MonitorScope scope = MonitorScope::global)
    {
        send(ModifierTapInput{.isModifierChange = true, .keyCode = keyCode, .held = held}, scope);
    }
    // A key press or a mouse button press.
    void otherInput(MonitorScope scope = MonitorScope::global) { send(ModifierTapInput{}, scope); }

    [[nodiscard]] std::size_t listenerCount() const { return m_listeners.size(); }
    [[nodiscard]] int installs() const { return m_installs; }

private:
    class Removal final : public InputRegistration {
    public:
        Removal(FakeInputMonitors& owner, int key) : m_owner(owner), m_key(key) { }
        ~Removal() override { m_owner.m_listeners.erase(m_key); }

    private:
        FakeInputMonitors& m_owner;
        int m_key;
    };

    void send(const ModifierTapInput& input, MonitorScope scope)
    {
        const auto listeners = m_listeners;
        for (const auto& [key, listener] : listeners)
            listener(input, scope);
    }

    int m_next = 0;
    int m_installs = 0;
    std::map<int, Listener> m_listeners;
};

} // namespace velmora::testing
