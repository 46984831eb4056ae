#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/Wait.h"

struct _AtspiEvent;

namespace velmora {

// The one thread of the process that calls libatspi. libatspi keeps one bus connection
// and one cache of other applications' objects per process and is not thread-safe, so
// every call into it, every release of an object it handed out and every event it
// delivers happens here.
//
// The thread iterates a GMainContext of its own (never GTK's default context, so a busy
// window cannot delay a read, and a read that waits for a slow application cannot freeze
// a window). Every call to another application gives up after 150 ms.
//
// Work is handed over with `call`, awaited from the UI executor without blocking it.
class AtSpiThread {
public:
    // The process's thread, started on first use, stopped when the process exits.
    [[nodiscard]] static AtSpiThread& shared();

    ~AtSpiThread();
    AtSpiThread(const AtSpiThread&) = delete;
    AtSpiThread& operator=(const AtSpiThread&) = delete;

    // Whether libatspi reached an accessibility bus when the thread started. Without one
    // every libatspi call would abort the process, so backends check this first and
    // report "nothing readable" instead. libatspi connects once per process: a bus that
    // appears later is seen only after a restart.
    [[nodiscard]] bool connected() const noexcept { return m_connected; }

    [[nodiscard]] bool isCurrentThread() const noexcept { return std::this_thread::get_id() == m_thread.get_id(); }

    // Queues `work` to run on the thread, in the order posted. An exception it throws is
    // logged and dropped: nothing unwinds into GLib.
    void post(std::function<void()> work);

    // Runs `work` on the thread and resumes the awaiting coroutine on its own executor
    // with the value or the exception. When the awaiting task is cancelled it resumes at
    // once with Cancelled; the work, once begun, still runs to its end there and its
    // result is dropped.
    template <typename Work> [[nodiscard]] Awaitable<std::invoke_result_t<Work>> call(Work work);

    // Events of one type ("object:state-changed:focused", ...) delivered to `handler` on
    // the thread, with the event borrowed for the call. Destroying the subscription stops
    // deliveries: when it returns, the handler runs no more.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription();
        Subscription(Subscription&& other) noexcept : m_state(std::move(other.m_state)) { }
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        struct State;

    private:
        friend class AtSpiThread;
        explicit Subscription(std::shared_ptr<State> state) : m_state(std::move(state)) { }
        void reset();
        std::shared_ptr<State> m_state;
    };
    using EventHandler = std::function<void(const _AtspiEvent& event)>;
    [[nodiscard]] Subscription listen(std::string eventType, EventHandler handler);

    // GTK loads an accessibility bridge into every process that drives libatspi from GTK's
    // main context (at gtk_init or later, at the first window), which would make a second
    // thread calling libatspi here. A process that reads other applications calls this
    // before gtk_init and keeps it for its life: our own windows then do not expose
    // themselves on the accessibility bus. The switch is an environment variable, so a
    // program we start gets `environmentForChildren()` to keep its own bridge.
    static void keepToolkitBridgeAway();
    [[nodiscard]] static std::vector<std::string> environmentForChildren();

    // Runs `work` on the thread and blocks the caller until it ran. For set-up and tear-down
    // only; never from the UI thread while an application may be slow to answer.
    void runAndWait(const std::function<void()>& work);

    struct Loop;

private:
    AtSpiThread();
    void run();

    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
    bool m_connected = false;
};

template <typename Work> Awaitable<std::invoke_result_t<Work>> AtSpiThread::call(Work work)
{
    using Result = std::invoke_result_t<Work>;
    // Named, not a temporary inside the co_await (see HACKING.md on g++ 12).
    auto start = [this, work = std::move(work)](Resumer<Result> resumer) mutable {
        post([resumer, work = std::move(work)]() mutable { answerWith(resumer, work); });
    };
    if constexpr (std::is_void_v<Result>)
        co_await waitFor<void>(std::move(start));
    else
        co_return co_await waitFor<Result>(std::move(start));
}

} // namespace velmora
