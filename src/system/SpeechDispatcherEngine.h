#pragma once

#include <memory>
#include <mutex>

#include "system/SpeechEngine.h"

namespace velmora {

// SpeechEngine on the desktop's speech service (speech-dispatcher, espeak-ng by default)
// through libspeechd. The connection is opened on first use, starting the service when
// the session has none, and opened again after it broke. Its calls block on the service's
// socket: use them from one executor of their own. End reports come on libspeechd's
// thread.
class SpeechDispatcherEngine final : public SpeechEngine {
public:
    SpeechDispatcherEngine();
    ~SpeechDispatcherEngine() override;
    SpeechDispatcherEngine(const SpeechDispatcherEngine&) = delete;
    SpeechDispatcherEngine& operator=(const SpeechDispatcherEngine&) = delete;

    void setEndHandler(EndHandler handler) override;
    // Asks the service for the language's voices only: espeak-ng alone has thousands, and
    // libspeechd reads a whole list in quadratic time.
    [[nodiscard]] std::vector<Voice> voices(const std::string& language) override;
    [[nodiscard]] std::optional<MessageId> speak(
        const std::string& text, const std::optional<Voice>& voice, int rate) override;
    void cancel() override;

    struct Connection;

private:
    bool open();

    std::unique_ptr<Connection> m_connection;
    std::shared_ptr<EndHandler> m_handler;
    std::mutex m_lock; // the engine's calls against the handler's replacement
};

} // namespace velmora
