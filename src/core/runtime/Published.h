#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>

#include "runtime/Asio.h"

namespace velmora {

// An object's "will change" signal. Observers run synchronously, before the value
// changes, on the thread that assigns (the UI thread).
class ChangeSignal {
public:
    using Connection = std::uint64_t;

    Connection connect(std::function<void()> observer)
    {
        const auto id = ++m_next;
        m_observers.emplace(id, std::move(observer));
        return id;
    }
    void disconnect(Connection connection) { m_observers.erase(connection); }

    void announce() const
    {
        // Copy: an observer may connect or disconnect while being told.
        const auto observers = m_observers;
        for (const auto& [id, observer] : observers)
            observer();
    }

private:
    std::map<Connection, std::function<void()>> m_observers;
    Connection m_next = 0;
};

// A published property: every assignment, even of an equal value, is announced on its
// owner's signal before the value changes.
template <typename T>
class Published {
public:
    explicit Published(const ChangeSignal& owner, T initial = {}) : m_owner(&owner), m_value(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    Published& operator=(T value)
    {
        m_owner->announce();
        m_value = std::move(value);
        return *this;
    }

    // Changes the value in place; announced once, before `change` runs.
    template <typename Change>
    void modify(Change&& change)
    {
        m_owner->announce();
        std::forward<Change>(change)(m_value);
    }

    [[nodiscard]] const T& get() const noexcept { return m_value; }
    [[nodiscard]] const T& operator*() const noexcept { return m_value; }
    [[nodiscard]] const T* operator->() const noexcept { return &m_value; }
    operator const T&() const noexcept { return m_value; } // NOLINT: reads like the value

private:
    const ChangeSignal* m_owner;
    T m_value;
};

// Turns many announcements in one UI-thread turn into one call of `flush`, made on the
// next turn, when every value of that turn has been assigned.
class CoalescedFlush {
public:
    CoalescedFlush(asio::any_io_executor ui, std::function<void()> flush) : m_ui(std::move(ui)), m_flush(std::move(flush)) {}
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
