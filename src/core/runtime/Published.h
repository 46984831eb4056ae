#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>

#include "runtime/Asio.h"

namespace velmora {

// Ends an observation when it goes away (or at `reset`). It may outlive what it observes.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : m_end(std::move(end)) { }
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept : m_end(std::exchange(other.m_end, {})) { }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_end = std::exchange(other.m_end, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset()
    {
        if (auto end = std::exchange(m_end, {}))
            end();
    }

private:
    std::function<void()> m_end;
};

// An object's "will change" signal. Observers run synchronously, before the value
// changes, on the thread that assigns (the UI thread).
class ChangeSignal {
public:
    using Connection = std::uint64_t;

    ChangeSignal() = default;
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    Connection connect(std::function<void()> observer)
    {
        const auto id = ++m_next;
        m_observers->emplace(id, std::move(observer));
        return id;
    }
    void disconnect(Connection connection) { m_observers->erase(connection); }

    // The same as connect, ended when the returned subscription goes away.
    [[nodiscard]] Subscription subscribe(std::function<void()> observer)
    {
        const auto id = connect(std::move(observer));
        return Subscription{[weak = std::weak_ptr{m_observers}, id] {
            if (const auto observers = weak.lock())
                observers->erase(id);
        }};
    }

    void announce() const
    {
        // Copy: an observer may connect or disconnect while being told.
        const auto observers = *m_observers;
        for (const auto& [id, observer] : observers)
            observer();
    }

private:
    using Observers = std::map<Connection, std::function<void()>>;
    std::shared_ptr<Observers> m_observers = std::make_shared<Observers>();
    Connection m_next = 0;
};

// A published property: every assignment, even of an equal value, is announced on its
// owner's signal before the value changes, and then told to the property's own
// subscribers with the new value. This is the one observable of the application: the
// page bridge coalesces the owner's signal, overlays and the tray subscribe to the
// properties they show.
template <typename T> class Published {
public:
    explicit Published(const ChangeSignal& owner, T initial = {}) : m_owner(&owner), m_value(std::move(initial)) { }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    Published& operator=(T value)
    {
        m_owner->announce();
        m_value = std::move(value);
        m_assigned.announce();
        return *this;
    }

    // Changes the value in place; announced once, before `change` runs, and told to the
    // subscribers after it.
    template <typename Change> void modify(Change&& change)
    {
        m_owner->announce();
        std::forward<Change>(change)(m_value);
        m_assigned.announce();
    }

    // Tells `observer` the current value at once, then the value after every assignment,
    // until the subscription goes away. Watching changes nothing: readers of a const
    // property may subscribe.
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> observer) const
    {
        observer(m_value);
        return m_assigned.subscribe([this, observer = std::move(observer)] { observer(m_value); });
    }

    [[nodiscard]] const T& get() const noexcept { return m_value; }
    [[nodiscard]] const T& operator*() const noexcept { return m_value; }
    [[nodiscard]] const T* operator->() const noexcept { return &m_value; }
    operator const T&() const noexcept { return m_value; } // NOLINT: reads like the value

private:
    const ChangeSignal* m_owner;
    T m_value;
    mutable ChangeSignal m_assigned;
};

// Turns many announcements in one UI-thread turn into one call of `flush`, made on the
// next turn, when every value of that turn has been assigned.
class CoalescedFlush {
public:
    CoalescedFlush(asio::any_io_executor ui, std::function<void()> flush)
        : m_ui(std::move(ui)), m_flush(std::move(flush))
    {
    }
    CoalescedFlush(const CoalescedFlush&) = delete;
    CoalescedFlush& operator=(const CoalescedFlush&) = delete;
    ~CoalescedFlush() { *m_alive = false; }

    void request()
    {
        if (m_pending)
            return;
        m_pending = true;
        asio::post(m_ui, [this, alive = m_alive] {
            if (!*alive)
                return;
            m_pending = false;
            m_flush();
        });
    }

private:
    asio::any_io_executor m_ui;
    std::function<void()> m_flush;
    bool m_pending = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora
