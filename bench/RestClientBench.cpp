// The service client's own cost per request, against a plain Beast client that also keeps
// its connection: GET v1/me on the stand-in over loopback, one request after the other.
//   ServiceClient  ConsumerServiceClient::snapshot() awaited on a UI executor: the
//                  transport's kept connection (opened on the background executor, then
//                  waiting in the UI executor's reactor), the request built, the reply read
//                  within its limit and decoded strictly, the coroutine resumed on the UI
//                  executor.
//   PlainBeast     one beast::tcp_stream connected once, on the caller's thread: the same
//                  request with the same headers written, the reply read within the same
//                  limit, and decoded into the same snapshot by the same functions.
//   GlibClient     not a goal's side: ServiceClient on the application's own UI executor
//                  (GlibExecutorContext on a main context of its own, iterated until the call
//                  ends), where every post and every wake goes through the GLib main loop.
//   HopFloor       not a goal's side: the PlainBeast exchange with the reply crossing threads:
//                  the socket on the background executor, the request written from the UI
//                  thread, the reply awaited there and handed to the UI executor, decoded
//                  there. What a kept connection's request cost at least while its socket
//                  waited in the background reactor (a new connection's first request still
//                  does), printed so that a run shows what that crossing costs.
// A baseline that connects for every request would hide the client's overhead behind the
// connection's. All run in one benchmark, alternating rounds, so the machine's load falls
// on all alike. Counters: the median wall time of one request (µs) and this process's CPU
// per request (µs, every thread; the stand-in is another process) for each side, and the
// ratios to PlainBeast. Goal: p50 at most 1.5 times PlainBeast's, CPU at most 2 times.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <glib.h>

#include "client/ConsumerServiceClient.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Task.h"
#include "service/ConsumerAccountSnapshot.h"
#include "support/JsonFields.h"
#include "support/ManualExecutor.h"
#include "support/StandinProcess.h"
#include "system/GlibExecutor.h"

namespace velmora {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

constexpr int kRequestsPerRound = 500;
constexpr int kRounds = 4;
constexpr std::size_t kFirstReadBytes = 16 * 1024;

struct Figures {
    std::vector<double> micros; // wall time of each request
    double cpuSeconds = 0;
    int requests = 0;

    [[nodiscard]] double p50() const
    {
        auto sorted = micros;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    [[nodiscard]] double cpuMicrosPerRequest() const { return requests ? cpuSeconds * 1e6 / requests : 0; }
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <typename Request> void round(Figures& figures, Request request)
{
    const double cpuBefore = processCpuSeconds();
    for (int i = 0; i < kRequestsPerRound; ++i) {
        const auto start = Clock::now();
        request();
        figures.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    figures.cpuSeconds += processCpuSeconds() - cpuBefore;
    figures.requests += kRequestsPerRound;
}

class PlainBeast {
public:
    PlainBeast(unsigned short port, std::string token) : m_token(std::move(token))
    {
        m_host = "127.0.0.1:" + std::to_string(port);
        m_stream.connect(asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
    }

    void request()
    {
        http::request<http::empty_body> message{http::verb::get, "/v1/me", 11};
        message.set(http::field::host, m_host);
        message.set(http::field::authorization, "Bearer " + m_token);
        message.set(http::field::content_type, "application/json");
        http::write(m_stream, message);
        beast::flat_buffer buffer;
        buffer.reserve(kFirstReadBytes); // as the transport does
        http::response_parser<http::string_body> parser;
        parser.body_limit(ConsumerServiceClient::kMaxReplyBytes);
        http::read(m_stream, buffer, parser);
        const auto& reply = parser.get();
        if (reply.result() != http::status::ok || !reply.keep_alive())
            throw std::runtime_error{"the stand-in did not answer on a kept connection"};
        const auto snapshot = decodeConsumerAccountSnapshot(parseJson(reply.body()));
        benchmark::DoNotOptimize(snapshot);
    }

private:
    asio::io_context m_io;
    beast::tcp_stream m_stream{m_io};
    std::string m_host;
    std::string m_token;
};

// See HopFloor above. Beast's own read over the socket, its completion bound to the UI
// executor; the connection registered for reading only, as the transport's is.
class HopFloor {
public:
    HopFloor(unsigned short port, std::string token, const asio::any_io_executor& background)
        : m_socket(background), m_token(std::move(token))
    {
        m_host = "127.0.0.1:" + std::to_string(port);
        m_socket.connect(asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
        m_socket.set_option(asio::ip::tcp::no_delay{true});
        const auto handle = m_socket.release();
        m_socket.assign(asio::ip::tcp::v4(), handle);
    }

    void request()
    {
        http::request<http::empty_body> message{http::verb::get, "/v1/me", 11};
        message.set(http::field::host, m_host);
        message.set(http::field::authorization, "Bearer " + m_token);
        message.set(http::field::content_type, "application/json");
        http::write(m_socket, message);
        beast::flat_buffer buffer;
        buffer.reserve(kFirstReadBytes); // as the transport does
        http::response_parser<http::string_body> parser;
        parser.body_limit(ConsumerServiceClient::kMaxReplyBytes);
        bool done = false;
        http::async_read(m_socket, buffer, parser,
            asio::bind_executor(m_ui.executor(), [&done](beast::error_code, std::size_t) { done = true; }));
        if (!m_ui.runUntil([&] { return done; }) || parser.get().result() != http::status::ok)
            throw std::runtime_error{"the stand-in did not answer"};
        const auto snapshot = decodeConsumerAccountSnapshot(parseJson(parser.get().body()));
        benchmark::DoNotOptimize(snapshot);
    }

private:
    ManualExecutor m_ui;
    asio::ip::tcp::socket m_socket;
    std::string m_host;
    std::string m_token;
};

class ServiceClient {
public:
    ServiceClient(const std::string& endpoint, std::string token, asio::any_io_executor background)
        : m_client(boost::urls::url{endpoint}, std::move(token), std::move(background))
    {
    }

    void request()
    {
        auto work = [this]() -> Awaitable<ConsumerAccountSnapshot> { co_return co_await m_client.snapshot(); };
        const auto task = Task<ConsumerAccountSnapshot>::spawnCallable(m_ui.executor(), std::move(work));
        if (!m_ui.runUntil([&] { return task.isDone(); }))
            throw std::runtime_error{"the request did not end"};
        benchmark::DoNotOptimize(task.resultForTesting());
    }

private:
    ManualExecutor m_ui;
    ConsumerServiceClient m_client;
};

// The same on the application's own UI executor: a GLib main context of its own, iterated
// until the call has ended.
class GlibServiceClient {
public:
    GlibServiceClient(const std::string& endpoint, std::string token, asio::any_io_executor background)
        : m_main(g_main_context_new()), m_ui(m_main),
          m_client(boost::urls::url{endpoint}, std::move(token), std::move(background))
    {
    }
    ~GlibServiceClient() { g_main_context_unref(m_main); }
    GlibServiceClient(const GlibServiceClient&) = delete;
    GlibServiceClient& operator=(const GlibServiceClient&) = delete;

    void request()
    {
        auto work = [this]() -> Awaitable<ConsumerAccountSnapshot> { co_return co_await m_client.snapshot(); };
        const auto task = Task<ConsumerAccountSnapshot>::spawnCallable(m_ui.executor(), std::move(work));
        const auto deadline = Clock::now() + std::chrono::seconds{20};
        while (!task.isDone()) {
            if (Clock::now() > deadline)
                throw std::runtime_error{"the request did not end"};
            g_main_context_iteration(m_main, TRUE);
        }
        benchmark::DoNotOptimize(task.resultForTesting());
    }

private:
    GMainContext* m_main;
    GlibExecutorContext m_ui;
    ConsumerServiceClient m_client;
};

void ServiceClientAgainstPlainBeast(benchmark::State& state)
{
    StandinProcess standin;
    BackgroundExecutor background{2};
    const auto token = standin.signIn("bench-computer");
    for (auto _ : state) {
        PlainBeast plain{standin.port(), token};
        HopFloor floor{standin.port(), token, background.executor()};
        ServiceClient client{standin.endpoint(), token, background.executor()};
        GlibServiceClient glibClient{standin.endpoint(), token, background.executor()};
        plain.request(); // every connection open before anything is timed
        floor.request();
        client.request();
        glibClient.request();
        Figures plainFigures;
        Figures floorFigures;
        Figures clientFigures;
        Figures glibFigures;
        for (int r = 0; r < kRounds; ++r) {
            round(plainFigures, [&] { plain.request(); });
            round(floorFigures, [&] { floor.request(); });
            round(clientFigures, [&] { client.request(); });
            round(glibFigures, [&] { glibClient.request(); });
        }
        state.counters["plain_p50_us"] = plainFigures.p50();
        state.counters["client_p50_us"] = clientFigures.p50();
        state.counters["plain_cpu_us"] = plainFigures.cpuMicrosPerRequest();
        state.counters["client_cpu_us"] = clientFigures.cpuMicrosPerRequest();
        state.counters["floor_p50_us"] = floorFigures.p50();
        state.counters["floor_cpu_us"] = floorFigures.cpuMicrosPerRequest();
        state.counters["floor_p50_ratio"] = floorFigures.p50() / plainFigures.p50();
        state.counters["floor_cpu_ratio"] = floorFigures.cpuMicrosPerRequest() / plainFigures.cpuMicrosPerRequest();
        state.counters["glib_p50_ratio"] = glibFigures.p50() / plainFigures.p50();
        state.counters["glib_cpu_ratio"] = glibFigures.cpuMicrosPerRequest() / plainFigures.cpuMicrosPerRequest();
        state.counters["p50_ratio"] = clientFigures.p50() / plainFigures.p50();
        state.counters["cpu_ratio"] = clientFigures.cpuMicrosPerRequest() / plainFigures.cpuMicrosPerRequest();
    }
}
BENCHMARK(ServiceClientAgainstPlainBeast)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velmora
