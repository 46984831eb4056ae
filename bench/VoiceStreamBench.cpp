// The tail of a dictation over loopback against the stand-in: from the client's "finish"
// to the receipt (the last transcript, the result, its acknowledgement, the receipt).
// Nothing waits here but the two processes, so this is where a socket that holds small
// writes back (Nagle against delayed acknowledgements, some 40 ms a round) shows. The
// stand-in is the test support's; run it optimised, from the build tree:
//   bench_VoiceStreamBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/BeastHttpTransport.h"
#include "client/ConsumerServiceClient.h"
#include "client/ConsumerVoiceConnection.h"
#include "runtime/BackgroundExecutor.h"
#include "runtime/Task.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/ManualExecutor.h"
#include "support/StandinProcess.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Receives until an update of type T, acknowledging a result on the way.
template <typename T> Awaitable<void> receiveUntil(std::shared_ptr<ConsumerVoiceConnection> connection)
{
    for (;;) {
        const auto update = co_await connection->receive();
        if (!update)
            continue;
        if (const auto* result = std::get_if<VoiceUpdate::Result>(&update->value)) {
            const auto delivery = result->deliveryId;
            co_await connection->confirmDelivery(delivery);
        }
        if (std::holds_alternative<T>(update->value))
            co_return;
        if (std::holds_alternative<VoiceUpdate::Failure>(update->value))
            throw std::runtime_error{"the stand-in failed the dictation"};
    }
}

// One dictation; returns how long finish → receipt took.
Awaitable<Clock::duration> dictate(ConsumerServiceClient client)
{
    const auto vocabulary = std::vector<std::string>{};
    const auto creation = co_await client.createVoice(VoiceMode::smart, randomUuid(), vocabulary, "zh");
    const auto connection = client.voiceConnection(creation);
    co_await connection->connect();
    co_await receiveUntil<VoiceUpdate::Ready>(connection);
    const auto chunk = AudioChunk(3'200, 0x10); // 100 ms of a quiet hum
    co_await connection->sendAudio(chunk);
    co_await connection->sendAudio(chunk);
    const auto start = Clock::now();
    co_await connection->finish();
    co_await receiveUntil<VoiceReceipt>(connection);
    const auto took = Clock::now() - start;
    co_await connection->close();
    co_return took;
}

void finishToReceipt(benchmark::State& state)
{
    StandinProcess standin;
    const auto token = standin.signIn();
    BackgroundExecutor background{2};
    ManualExecutor ui;
    const auto transport = std::make_shared<BeastHttpTransport>(background.executor());
    const ConsumerServiceClient client{ConsumerServiceClient::parseEndpoint(standin.endpoint()), token, transport};
    std::int64_t dictations = 0;
    for (auto _ : state) {
        if (dictations++ % 100 == 0) { // each dictation is charged
            const auto reply = standin.send("POST", "/_standin/quota", {}, R"({"voice": 1000000})");
            if (reply.status != 200)
                throw std::runtime_error{"the stand-in refused the quota: " + reply.body};
        }
        auto task = Task<Clock::duration>::spawn(ui, dictate(client));
        if (!ui.runUntil([&] { return task.isDone(); }))
            throw std::runtime_error{"a dictation did not end"};
        state.SetIterationTime(std::chrono::duration<double>(task.resultForTesting()).count());
    }
}
BENCHMARK(finishToReceipt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
} // namespace velmora
