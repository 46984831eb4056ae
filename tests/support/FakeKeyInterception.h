#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "input/KeyInterception.h"

namespace velmora::testing {

// Key interception driven by the test: trust, whether a tap can be made, and key events
// typed either anywhere (through the tap) or into this application's window (through the
// local filter). A key with no filter to take it reaches its application.
class FakeKeyInterception final : public KeyInterception {
public:
    bool trusted = true;
    bool tapsAvailable = true;

    bool isTrusted() override { return trusted; }

    std::unique_ptr<KeyTap> tapEverywhere(Filter filter) override
    {
        ++m_tapsMade;
        if (!tapsAvailable)
            return nullptr;
        m_tapFilter = std::move(filter);
        m_tapEnabled = false;
        return std::make_unique<Tap>(*this);
    }

    std::unique_ptr<InputRegistration> monitorOwnKeyDowns(Filter filter) override
    {
        m_localFilter = std::move(filter);
        return std::make_unique<Local>(*this);
    }

    // A key typed while another application is in front. Returns whether that
    // application receives it.
    bool typeElsewhere(const InterceptedKey& key)
    {
        if (!m_tapFilter || !m_tapEnabled)
            return true;
        return m_tapFilter(key) == KeyDisposition::pass;
    }
    // A key typed into this application's window: the tap sees it first, then the local
    // filter (key presses only). Returns whether the window receives it.
    bool typeHere(const InterceptedKey& key)
    {
        if (m_tapFilter && m_tapEnabled && m_tapFilter(key) == KeyDisposition::swallow)
            return false;
        if (m_localFilter && key.down)
            return m_localFilter(key) == KeyDisposition::pass;
        return true;
    }
    // The desktop switches the tap off (it was too slow, say) and tells its filter.
    void disableTap()
    {
        m_tapEnabled = false;
        if (m_tapFilter)
            m_tapFilter(InterceptedKey{.tapDisabled = true});
    }

    [[nodiscard]] bool hasTap() const { return static_cast<bool>(m_tapFilter); }
    [[nodiscard]] bool tapEnabled() const { return m_tapEnabled; }
    [[nodiscard]] bool hasLocalMonitor() const { return static_cast<bool>(m_localFilter); }
    [[nodiscard]] int tapsMade() const { return m_tapsMade; }

private:
    class Tap final : public KeyTap {
    public:
        explicit Tap(FakeKeyInterception& owner) : m_owner(owner) { }
        ~Tap() override
        {
            m_owner.m_tapFilter = nullptr;
            m_owner.m_tapEnabled = false;
        }
        void enable() override { m_owner.m_tapEnabled = true; }

    private:
        FakeKeyInterception& m_owner;
    };
    class Local final : public InputRegistration {
    public:
        explicit Local(FakeKeyInterception& owner) : m_owner(owner) { }
        ~Local() override { m_owner.m_localFilter = nullptr; }

    private:
        FakeKeyInterception& m_owner;
    };

    Filter m_tapFilter;
    Filter m_localFilter;
    bool m_tapEnabled = false;
    int m_tapsMade = 0;
};

} // namespace velmora::testing
