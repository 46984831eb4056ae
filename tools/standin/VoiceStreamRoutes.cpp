// The voice stream: authentication, "ready", a transcript per audio frame, the recording's
// end, the recognised text and result, the delivery acknowledgement and the receipt, with
// text derived from the audio received (no speech is recognised), and the scripted faults
// of README.md at every step. Plus the control routes that script those faults and list
// the streams.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "StandinAccounts.h"
#include "StandinService.h"
#include "StandinTasks.h"
#include "StandinVoice.h"
#include "support/Digest.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora::standin {

namespace {

// One second of 16 kHz mono 16-bit audio: one transcript sentence.
constexpr std::int64_t kBytesPerSecond = 32'000;
// The task's 300-second limit, in audio bytes.
constexpr std::int64_t kMaxRecordingBytes = 300 * kBytesPerSecond;
constexpr int kPolicyViolation = 1008;
// FNV-1a over every audio byte, in order: tests compare it with what they sent.
constexpr std::uint64_t kFnvOffset = 14'695'981'039'346'656'037ULL;
constexpr std::uint64_t kFnvPrime = 1'099'511'628'211ULL;

// The client hung up while the stand-in was writing.
class ClientGone final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VoiceStreamSession {
public:
    VoiceStreamSession(StandinState& state, std::shared_ptr<StandinWebSocket> socket, std::size_t log)
        : m_state(state), m_socket(std::move(socket)), m_log(log)
    {
    }

    Awaitable<void> run()
    {
        try {
            co_await serve();
        } catch (const ClientGone&) {
            end("clientGone");
        }
        m_state.voice.detach(m_taskId);
        // Whatever ended the stream, a task that neither delivered nor was cancelled failed.
        if (auto* task = this->task(); task && !task->isFinal())
            task->state = "failed";
    }

private:
    enum class Phase { recording, processing, awaitingAck, over };

    nlohmann::json& log() { return m_state.voice.stream(m_log); }
    StandinTask* task() { return m_taskId.empty() ? nullptr : m_state.tasks.find(m_taskId, m_accountId); }

    void end(std::string_view how)
    {
        if (log()["end"].is_null())
            log()["end"] = how;
    }

    Awaitable<void> serve()
    {
        const auto first = co_await m_socket->read();
        if (!first) {
            co_await clientLeft();
            co_return;
        }
        if (!authenticate(*first)) {
            // Nothing names the task: the client reads this as a refused stream.
            const auto refusal = nlohmann::json{{"type", "error"}, {"code", "STREAM_UNAUTHORIZED"}};
            co_await send(refusal);
            end("unauthorized");
            co_await m_socket->close(kPolicyViolation);
            co_return;
        }
        auto ready = event("ready");
        if (!co_await step(StreamStep::ready, ready))
            co_return;

        for (;;) {
            const auto frame = co_await m_socket->read();
            if (!frame) {
                co_await clientLeft();
                co_return;
            }
            if (!frame->text) {
                if (!co_await audio(frame->payload))
                    co_return;
                continue;
            }
            if (!co_await control(frame->payload))
                co_return;
        }
    }

    bool authenticate(const StandinFrame& frame)
    {
        log()["received"].push_back(frame.text ? "authenticate" : "binary");
        if (!frame.text)
            return false;
        try {
            const auto json = parseJson(frame.payload);
            if (!json.is_object() || json.value("type", "") != "authenticate" || !json.contains("streamToken")
                || !json["streamToken"].is_string())
                return false;
            // The token itself is never logged.
            const auto ticket = m_state.voice.takeStreamToken(json["streamToken"].get<std::string>());
            auto* task = ticket ? m_state.tasks.find(ticket->taskId, ticket->accountId) : nullptr;
            if (!task || task->isFinal())
                return false;
            m_taskId = ticket->taskId;
            m_accountId = ticket->accountId;
            m_attempt = task->attempt;
            m_state.voice.attach(m_taskId, m_socket, m_log);
            log()["taskId"] = m_taskId;
            log()["attempt"] = m_attempt;
            return true;
        } catch (const JsonDecodeError&) {
            return false;
        }
    }

    nlohmann::json event(const char* type) const
    {
        return nlohmann::json{{"type", type}, {"taskId", m_taskId}, {"attempt", m_attempt}};
    }

    Awaitable<void> send(const nlohmann::json& frame)
    {
        auto text = StandinFrame{.text = true, .payload = encodeJson(frame)};
        co_await write(std::move(text));
        log()["sent"].push_back(frame.value("type", "?"));
    }

    Awaitable<void> write(StandinFrame frame)
    {
        try {
            co_await m_socket->write(std::move(frame));
        } catch (const std::runtime_error& failure) {
            throw ClientGone{failure.what()};
        }
    }

    // The client closed (its close code is logged) or the connection broke.
    Awaitable<void> clientLeft()
    {
        log()["clientCloseCode"] = m_socket->closeCode() ? nlohmann::json(*m_socket->closeCode()) : nlohmann::json();
        end(m_socket->closeCode() ? "clientClosed" : "clientGone");
        co_return;
    }

    // Sends the fault's frames, then the step's event as the fault has it. False when the
    // stream ends here.
    Awaitable<bool> step(StreamStep at, nlohmann::json& frame)
    {
        auto fault = m_state.voice.takeFault(at, m_audioFrames);
        if (!fault) {
            co_await send(frame);
            co_return true;
        }
        for (const auto& injected : fault->frames)
            co_await inject(injected);
        for (const auto& [key, value] : fault->merge.items()) {
            if (value.is_null())
                frame.erase(key);
            else
                frame[key] = value;
        }
        switch (fault->then) {
        case StreamThen::carryOn:
        case StreamThen::endRecording:
            co_await send(frame);
            co_return true;
        case StreamThen::skip:
            co_return true;
        case StreamThen::drop:
            end("dropped");
            m_socket->drop();
            co_return false;
        case StreamThen::silence:
            end("silence");
            co_await readUntilTheClientLeaves();
            co_return false;
        case StreamThen::close:
            end("closed");
            co_await m_socket->close(fault->closeCode);
            co_return false;
        }
        co_return true;
    }

    Awaitable<void> inject(const InjectedFrame& injected)
    {
        if (injected.json) {
            auto frame = *injected.json;
            for (const char* key : {"taskId", "attempt"}) {
                if (!frame.contains(key))
                    frame[key]
                        = key == std::string_view{"taskId"} ? nlohmann::json(m_taskId) : nlohmann::json(m_attempt);
            }
            for (auto it = frame.begin(); it != frame.end();) {
                if (it->is_null())
                    it = frame.erase(it);
                else
                    ++it;
            }
            co_await send(frame);
        } else if (injected.text) {
            auto frame = StandinFrame{.text = true, .payload = *injected.text};
            co_await write(std::move(frame));
            log()["sent"].push_back("text");
        } else if (injected.binaryBytes) {
            auto frame = StandinFrame{.text = false, .payload = std::string(*injected.binaryBytes, '\x5A')};
            co_await write(std::move(frame));
            log()["sent"].push_back("binary");
        } else if (injected.textBytes) {
            auto frame = event("transcript");
            frame["sentenceId"] = 1;
            frame["text"] = "padded";
            frame["final"] = false;
            auto text = encodeJson(frame);
            if (text.size() < *injected.textBytes)
                text.append(*injected.textBytes - text.size(), ' ');
            auto padded = StandinFrame{.text = true, .payload = std::move(text)};
            co_await write(std::move(padded));
            log()["sent"].push_back("textBytes");
        }
    }

    // Reads what the client still sends until it leaves; a cancel still cancels the task.
    Awaitable<void> readUntilTheClientLeaves()
    {
        for (;;) {
            const auto frame = co_await m_socket->read();
            if (!frame)
                break;
            if (!frame->text) {
                countLateAudio();
                continue;
            }
            const auto type = typeOf(frame->payload);
            log()["received"].push_back(type);
            if (type == "cancel")
                cancelTask();
        }
        log()["clientCloseCode"] = m_socket->closeCode() ? nlohmann::json(*m_socket->closeCode()) : nlohmann::json();
    }

    static std::string typeOf(const std::string& payload)
    {
        try {
            const auto json = parseJson(payload);
            const auto type = json.is_object() ? json.value("type", std::string{}) : std::string{};
            return type.empty() ? "unreadable" : type;
        } catch (const JsonDecodeError&) {
            return "unreadable";
        }
    }

    void countLateAudio() { log()["lateAudioFrames"] = log()["lateAudioFrames"].get<std::int64_t>() + 1; }

    // The client's own cancel: the stream stays open until the client closes it.
    void cancelTask()
    {
        m_state.voice.detach(m_taskId);
        if (auto* task = this->task())
            m_state.tasks.cancel(*task);
    }

    // An error event for the task; the task fails and the stand-in waits for the client to
    // close, as the client does on every failure.
    Awaitable<bool> fail(const char* code)
    {
        if (auto* task = this->task(); task && !task->isFinal())
            task->state = "failed";
        auto frame = event("error");
        frame["code"] = code;
        co_await send(frame);
        end(code);
        co_await readUntilTheClientLeaves();
        co_return false;
    }

    Awaitable<bool> audio(const std::string& bytes)
    {
        // Audio still on its way when the recording ended is dropped, as a service would.
        if (m_phase != Phase::recording) {
            countLateAudio();
            co_return true;
        }
        if (bytes.empty() || bytes.size() > static_cast<std::size_t>(kBytesPerSecond) || bytes.size() % 2 != 0)
            co_return co_await fail("AUDIO_FORMAT_INVALID");
        const auto before = m_audioBytes;
        m_audioBytes += static_cast<std::int64_t>(bytes.size());
        ++m_audioFrames;
        for (const char byte : bytes)
            m_audioChecksum = (m_audioChecksum ^ static_cast<std::uint8_t>(byte)) * kFnvPrime;
        log()["audioFrames"] = m_audioFrames;
        log()["audioBytes"] = m_audioBytes;
        log()["audioChecksum"] = m_audioChecksum;

        // One sentence per second of audio, its text the bytes heard in that second so far.
        const auto sentence = before / kBytesPerSecond + 1;
        const auto inSentence = m_audioBytes - (sentence - 1) * kBytesPerSecond;
        auto transcript = event("transcript");
        transcript["sentenceId"] = sentence;
        transcript["text"]
            = "第" + std::to_string(sentence) + "秒" + std::to_string(std::min(inSentence, kBytesPerSecond)) + "字节";
        transcript["final"] = inSentence >= kBytesPerSecond;
        const auto* fault = m_state.voice.peekFault(StreamStep::transcript, m_audioFrames);
        const bool endNow = m_audioBytes >= kMaxRecordingBytes || (fault && fault->then == StreamThen::endRecording);
        if (!co_await step(StreamStep::transcript, transcript))
            co_return false;
        if (!endNow)
            co_return true;
        auto ended = event("recording-ended");
        if (!co_await step(StreamStep::recordingEnded, ended))
            co_return false;
        co_return co_await produceResult();
    }

    Awaitable<bool> control(const std::string& payload)
    {
        const auto type = typeOf(payload);
        log()["received"].push_back(type);
        if (type == "finish") {
            // A finish crossing the service's own end of the recording is no fault.
            if (m_phase != Phase::recording)
                co_return true;
            co_return co_await produceResult();
        }
        if (type == "ack" && m_phase == Phase::awaitingAck) {
            const auto frame = parseJson(payload);
            if (frame.value("deliveryId", std::string{}) != m_deliveryId)
                co_return co_await fail("DELIVERY_MISMATCH");
            co_return co_await deliver();
        }
        if (type == "cancel") {
            cancelTask();
            m_phase = Phase::over;
            end("cancelled");
            co_await readUntilTheClientLeaves();
            co_return false;
        }
        co_return co_await fail("STREAM_PROTOCOL_INVALID");
    }

    // The recording is over: the recognised text and the result.
    Awaitable<bool> produceResult()
    {
        m_phase = Phase::processing;
        if (m_audioBytes == 0)
            co_return co_await fail("ASR_EMPTY_AUDIO");
        const auto delay = m_state.voice.answerDelay;
        if (delay.count() > 0)
            co_await m_socket->pause(delay);
        const auto original = "录音" + std::to_string(m_audioBytes) + "字节";
        auto recognized = event("recognized");
        recognized["originalText"] = original;
        if (!co_await step(StreamStep::recognized, recognized))
            co_return false;
        auto result = event("result");
        result["originalText"] = original;
        result["text"] = original + "。";
        result["deliveryId"] = randomUuid();
        result["polished"] = true;
        if (!co_await step(StreamStep::result, result))
            co_return false;
        // What the client was told is what it must acknowledge and what is charged.
        m_deliveryId = result.value("deliveryId", std::string{});
        m_resultText = result.value("text", std::string{});
        m_polished = result.value("polished", true);
        m_phase = Phase::awaitingAck;
        co_return true;
    }

    // The acknowledged result is delivered and charged at once, so the task's status
    // shows the receipt even when the receipt event never reaches the client.
    Awaitable<bool> deliver()
    {
        const auto characters = static_cast<std::int64_t>(graphemeCount(m_resultText));
        const auto receipt = nlohmann::json{{"taskId", m_taskId}, {"outcome", "delivered"},
            {"chargedUnits", charge(m_polished ? characters : 0)}, {"rawUnits", characters}, {"attempt", m_attempt}};
        if (auto* task = this->task()) {
            task->state = "delivered";
            task->receipt = receipt;
        }
        m_phase = Phase::over;
        auto frame = event("receipt");
        frame["receipt"] = receipt;
        if (!co_await step(StreamStep::receipt, frame))
            co_return false;
        end("delivered");
        co_await readUntilTheClientLeaves();
        co_return false;
    }

    // Charges the account's voice allowance; what is left when less than the text is.
    std::int64_t charge(std::int64_t units)
    {
        auto* account = m_state.accounts.byId(m_accountId);
        if (!account || units == 0)
            return 0;
        const auto now = m_state.nowMs();
        if (account->charge(AllowanceKind::voice, units, now))
            return units;
        const auto left = account->allowance(AllowanceKind::voice).availableUnits;
        return account->charge(AllowanceKind::voice, left, now) ? left : 0;
    }

    StandinState& m_state;
    std::shared_ptr<StandinWebSocket> m_socket;
    std::size_t m_log;
    std::string m_taskId;
    std::string m_accountId;
    std::int64_t m_attempt = 0;
    Phase m_phase = Phase::recording;
    std::int64_t m_audioFrames = 0;
    std::int64_t m_audioBytes = 0;
    std::uint64_t m_audioChecksum = kFnvOffset;
    std::string m_deliveryId;
    std::string m_resultText;
    bool m_polished = true;
};

// Parameters by value: the stream outlives the handler's call.
Awaitable<void> serveVoiceStream(StandinState& state, std::shared_ptr<StandinWebSocket> socket, StandinRequest request)
{
    VoiceStreamSession session{state, std::move(socket), state.voice.openStream(request)};
    co_await session.run();
}

} // namespace

void registerVoiceStreamRoutes(RouteTable& routes, StandinState& state)
{
    routes.addStream("/v1/voice/stream", [&state](std::shared_ptr<StandinWebSocket> socket, StandinRequest request) {
        return serveVoiceStream(state, std::move(socket), std::move(request));
    });

    routes.add("POST", "/_standin/voice-stream/faults", kControlRoute, [&state](const StandinRequest& request) {
        try {
            const auto json = parseJson(request.body);
            std::vector<StreamFault> faults;
            if (json.is_array()) {
                for (const auto& item : json)
                    faults.push_back(parseStreamFault(item));
            } else {
                faults.push_back(parseStreamFault(json));
            }
            for (auto& fault : faults)
                state.voice.addFault(std::move(fault));
            return StandinResponse::json(200, {{"scripted", faults.size()}});
        } catch (const std::exception& problem) {
            return StandinResponse::json(400, {{"error", {{"code", "BAD_FAULT"}, {"message", problem.what()}}}});
        }
    });
    // {"ms": N}: every later stream waits N ms (0 to 600000) after the recording ends.
    routes.add("POST", "/_standin/voice-stream/answer-delay", kControlRoute, [&state](const StandinRequest& request) {
        const auto json = nlohmann::json::parse(request.body, nullptr, false);
        if (!json.is_object() || !json.contains("ms") || !json["ms"].is_number_integer()
            || json["ms"].get<std::int64_t>() < 0 || json["ms"].get<std::int64_t>() > 600'000)
            return StandinResponse::error(400, "BAD_REQUEST");
        state.voice.answerDelay = std::chrono::milliseconds{json["ms"].get<std::int64_t>()};
        return StandinResponse::json(200, {{"ms", state.voice.answerDelay.count()}});
    });
    routes.add("DELETE", "/_standin/voice-stream/faults", kControlRoute, [&state](const StandinRequest&) {
        state.voice.clearFaults();
        return StandinResponse::json(200, nlohmann::json::object());
    });
    routes.add("GET", "/_standin/voice-streams", kControlRoute,
        [&state](const StandinRequest&) { return StandinResponse::json(200, state.voice.streamsJson()); });
    routes.add("DELETE", "/_standin/voice-streams", kControlRoute, [&state](const StandinRequest&) {
        state.voice.clearStreams();
        return StandinResponse::json(200, nlohmann::json::object());
    });
}

} // namespace velmora::standin
