/*
 * Turns a category, a level and a message into one log record and hands it to the process's
 * current sink. The log functions all end in emit, which takes a copy of the shared sink pointer
 * under a mutex and writes after releasing it, so a slow sink does not block setLogSink. The
 * default sink writes to the journal or to standard error, while a capturing sink keeps the
 * records in memory. Timing lines pass a process-wide switch first.
 */
#include "support/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include "support/BuildIdentity.h"

namespace velmora {

namespace {

// The journal, or standard error in a session without one (a container, a bare X server):
// sd_journal_send reports success when the journal's socket is missing.
class JournalSink final : public LogSink {
public:
    void write(const LogRecord& record) override
    {
        const std::string category{categoryName(record.category)};
        if (!m_journal) {
            std::fprintf(stderr, "%s [%s] %s\n", record.subsystem.c_str(), category.c_str(), record.message.c_str());
            return;
        }
        // Each format string is followed by its value, and the variadic list must end in a null
        // pointer.
        sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%i",
            record.level == LogLevel::error       ? LOG_ERR
                : record.level == LogLevel::debug ? LOG_DEBUG
                                                  : LOG_NOTICE,
            "SYSLOG_IDENTIFIER=%s", record.subsystem.c_str(), "SUBSYSTEM=%s", record.subsystem.c_str(), "CATEGORY=%s",
            category.c_str(), nullptr);
    }

private:
    // Tested once per sink object: a socket that appears later is not noticed until another
    // JournalSink is made.
    bool m_journal = ::access("/run/systemd/journal/socket", F_OK) == 0;
};

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hold sinkMutex while reading or assigning through this reference; the mutex guards the pointer,
// not the sink's own write.
std::shared_ptr<LogSink>& currentSink()
{
    static std::shared_ptr<LogSink> sink = std::make_shared<JournalSink>();
    return sink;
}

void emit(LogCategory category, LogLevel level, std::string_view message)
{
    // This copy keeps the sink alive during write even if setLogSink replaces it meanwhile, so a
    // record may still reach the old sink just after a replacement.
    std::shared_ptr<LogSink> sink;
    {
        const std::lock_guard lock{sinkMutex()};
        sink = currentSink();
    }
    // The journal identifier is the identifier this build was stamped with.
    const LogRecord record{std::string{build::kRunningBundleID}, category, level, std::string{message}};
    sink->write(record);
}

} // namespace

std::string_view categoryName(LogCategory category) noexcept
{
    switch (category) {
    case LogCategory::ui:
        return "ui";
    case LogCategory::login:
        return "login";
    case LogCategory::lookup:
        return "lookup";
    case LogCategory::learning:
        return "learning";
    case LogCategory::voice:
        return "voice";
    case LogCategory::shortcut:
        return "shortcut";
    case LogCategory::insertion:
        return "insertion";
    }
    return "ui";
}

void logDefault(LogCategory category, std::string_view message)
{
    emit(category, LogLevel::standard, message);
}

void logError(LogCategory category, std::string_view message)
{
    emit(category, LogLevel::error, message);
}

namespace {

std::atomic<bool>& debugLogging()
{
    // Runs once, on the first call, even when that call comes from setDebugLogging, whose value
    // then overrides the environment. Only the exact text "1" turns the lines on.
    static std::atomic<bool> on{[] {
        const char* value = std::getenv("VELMORA_DEBUG_LOG");
        return value && std::string_view{value} == "1";
    }()};
    return on;
}

} // namespace

void setDebugLogging(bool on)
{
    debugLogging() = on;
}

void logHop(LogCategory category, std::string_view hop)
{
    // Relaxed order is enough because the flag guards no other data.
    if (!debugLogging().load(std::memory_order_relaxed))
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char at[32];
    // Nanoseconds become microseconds padded to six digits: 12 s and 3450000 ns give " at
    // 12.003450".
    std::snprintf(at, sizeof at, " at %lld.%06ld", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    std::string message{hop};
    message += at;
    emit(category, LogLevel::debug, message);
}

void setLogSink(std::shared_ptr<LogSink> sink)
{
    const std::lock_guard lock{sinkMutex()};
    currentSink() = sink ? std::move(sink) : std::make_shared<JournalSink>();
}

void CaptureLogSink::write(const LogRecord& record)
{
    const std::lock_guard lock{m_mutex};
    m_records.push_back(record);
}

std::vector<LogRecord> CaptureLogSink::records() const
{
    const std::lock_guard lock{m_mutex};
    return m_records;
}

std::vector<std::string> CaptureLogSink::messages() const
{
    const std::lock_guard lock{m_mutex};
    std::vector<std::string> messages;
    for (const auto& record : m_records)
        messages.push_back(record.message);
    return messages;
}

bool CaptureLogSink::contains(std::string_view messagePart) const
{
    const std::lock_guard lock{m_mutex};
    for (const auto& record : m_records)
        if (record.message.find(messagePart) != std::string::npos)
            return true;
    return false;
}

ScopedLogCapture::ScopedLogCapture()
{
    setLogSink(m_sink);
}

ScopedLogCapture::~ScopedLogCapture()
{
    // Installs a new default sink, not the one that was in place before, so captures are not to be
    // nested.
    setLogSink(nullptr);
}

} // namespace velmora
