/*
 * Speaks through a single speech-dispatcher connection, opened when voices or speech are first
 * asked for, and turns libspeechd's end and cancel events into calls of the engine's handler.
 * Since those events arrive on libspeechd's own thread with just a client number, a process-wide
 * map leads from that number to the handler. The engine owns the handler and the map refers to it
 * weakly. A failed message or cancel drops the connection, and the next request for voices or
 * speech opens another.
 */
#include "system/SpeechDispatcherEngine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string_view>

#include <libspeechd.h>

#include "support/Log.h"

namespace velmora {

namespace {

// libspeechd's callbacks carry no user data, only the connection's client identifier:
// the handlers of live connections are found here by it.
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::size_t, std::weak_ptr<SpeechEngine::EndHandler>>& registry()
{
    static std::map<std::size_t, std::weak_ptr<SpeechEngine::EndHandler>> handlers;
    return handlers;
}

void report(std::size_t message, std::size_t client, SPDNotificationType state)
{
    // The handler is held by a strong reference and called after the lock is released, so it may
    // be replaced meanwhile, even by itself, without a deadlock or a dangling call.
    std::shared_ptr<SpeechEngine::EndHandler> handler;
    {
        const std::lock_guard lock{registryLock()};
        const auto found = registry().find(client);
        if (found != registry().end())
            handler = found->second.lock();
    }
    // Until a handler is set the stored function is empty, and the event is dropped.
    if (handler && *handler)
        (*handler)(static_cast<SpeechEngine::MessageId>(message),
            state == SPD_EVENT_CANCEL ? SpeechEngine::End::cancelled : SpeechEngine::End::finished);
}

} // namespace

struct SpeechDispatcherEngine::Connection {
    SPDConnection* spd = nullptr;
    std::size_t client = 0;

    // The lock is given up before closing: `spd_close` waits for libspeechd's thread, which may
    // itself be waiting for the lock in `report`.
    ~Connection()
    {
        {
            const std::lock_guard lock{registryLock()};
            registry().erase(client);
        }
        if (spd)
            spd_close(spd); // joins libspeechd's thread: no report runs after this
    }
};

SpeechDispatcherEngine::SpeechDispatcherEngine() : m_handler(std::make_shared<EndHandler>())
{
}

SpeechDispatcherEngine::~SpeechDispatcherEngine() = default;

void SpeechDispatcherEngine::setEndHandler(EndHandler handler)
{
    const std::lock_guard lock{m_lock};
    // A new object instead of an assignment, so a report already running keeps the old handler
    // intact. Here and in `open` the engine's lock is taken before the registry's; the reverse
    // order could deadlock.
    m_handler = std::make_shared<EndHandler>(std::move(handler));
    if (m_connection) {
        const std::lock_guard registryGuard{registryLock()};
        registry()[m_connection->client] = m_handler;
    }
}

bool SpeechDispatcherEngine::open()
{
    if (m_connection)
        return true;
    char* error = nullptr;
    // The threaded mode is what makes event callbacks possible, and the 1 lets libspeechd start
    // the service when none is running.
    auto* spd = spd_open2("velmora", "speech", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
    if (!spd) {
        logError(
            LogCategory::lookup, std::string{"The speech service is not available: "} + (error ? error : "unknown"));
        std::free(error);
        return false;
    }
    auto connection = std::make_unique<Connection>();
    connection->spd = spd;
    connection->client = static_cast<std::size_t>(spd_get_client_id(spd));
    {
        // Registered before the notifications are switched on, so that the first event already
        // finds its handler.
        const std::lock_guard lock{m_lock};
        const std::lock_guard registryGuard{registryLock()};
        registry()[connection->client] = m_handler;
    }
    spd->callback_end = report;
    spd->callback_cancel = report;
    spd_set_notification_on(spd, SPD_END);
    spd_set_notification_on(spd, SPD_CANCEL);
    m_connection = std::move(connection);
    return true;
}

std::vector<SpeechEngine::Voice> SpeechDispatcherEngine::voices(const std::string& language)
{
    std::vector<Voice> list;
    if (!open())
        return list;
    // The language goes into a protocol line: only a plain language tag.
    const bool plainTag = !language.empty() && language.size() <= 16
        && std::all_of(language.begin(), language.end(),
            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
    // A line break in the tag would end the command and begin another. "en-US" passes, while
    // "en_US" gets an empty list.
    if (!plainTag)
        return list;
    char* reply = nullptr;
    const std::string command = "LIST SYNTHESIS_VOICES " + language;
    const int result = spd_execute_command_with_reply(m_connection->spd, command.c_str(), &reply);
    const std::string text = reply ? reply : "";
    std::free(reply);
    if (result != 0)
        return list;
    // "249-<name>\t<language>\t<variant>\r\n" per voice, then "249 OK ...".
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line{text.data() + start, end - start};
        // After a last line without a line break this lands beyond the end of the text, which ends
        // the loop.
        start = end + 2;
        if (line.size() < 4 || line.substr(0, 4) != "249-")
            continue;
        const auto fields = line.substr(4);
        const auto firstTab = fields.find('\t');
        const auto secondTab = firstTab == std::string_view::npos ? firstTab : fields.find('\t', firstTab + 1);
        if (secondTab == std::string_view::npos)
            continue;
        // In "voice1", tab, "en-US", tab, "none", the tabs stand at 6 and 12: the language starts
        // at 7 and is 12 - 6 - 1 = 5 characters long.
        list.push_back(Voice{.name = std::string{fields.substr(0, firstTab)},
            .language = std::string{fields.substr(firstTab + 1, secondTab - firstTab - 1)},
            .variant = std::string{fields.substr(secondTab + 1)}});
    }
    return list;
}

std::optional<SpeechEngine::MessageId> SpeechDispatcherEngine::speak(
    const std::string& text, const std::optional<Voice>& voice, int rate)
{
    if (!open())
        return std::nullopt;
    auto* spd = m_connection->spd;
    spd_set_language(spd, voice ? voice->language.c_str() : "en-US");
    if (voice)
        spd_set_synthesis_voice(spd, voice->name.c_str());
    spd_set_voice_rate(spd, rate);
    // The number returned is the one `report` later receives, which lets the caller match an end
    // to its message.
    const int message = spd_say(spd, SPD_MESSAGE, text.c_str());
    if (message < 0) {
        // The service went away: open afresh next time.
        m_connection.reset();
        return std::nullopt;
    }
    return message;
}

// Opens no connection: without one there is nothing to stop.
void SpeechDispatcherEngine::cancel()
{
    if (m_connection && spd_cancel(m_connection->spd) < 0)
        m_connection.reset();
}

} // namespace velmora
