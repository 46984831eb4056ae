#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class LogCategory { ui, login, lookup, learning, voice, shortcut, insertion };
enum class LogLevel { standard, error, debug };

[[nodiscard]] std::string_view categoryName(LogCategory category) noexcept;

struct LogRecord {
    std::string subsystem; // the build channel's identifier
    LogCategory category = LogCategory::ui;
    LogLevel level = LogLevel::standard;
    std::string message;
    bool operator==(const LogRecord&) const = default;
};

// Where log lines go: the systemd journal in the application (standard error when the
// session has none), a capture in tests.
// Lines are English; tokens, SMS codes and session JSON are never passed here.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

void logDefault(LogCategory category, std::string_view message);
void logError(LogCategory category, std::string_view message);
// A debug line "<hop> at <seconds>" with the monotonic clock (CLOCK_MONOTONIC, the clock
// a harness outside the process reads too), so a lookup's hops can be timed from the log.
// Written only while debug lines are on: VELMORA_DEBUG_LOG=1 in the environment at the
// first line, or setDebugLogging.
void logHop(LogCategory category, std::string_view hop);
void setDebugLogging(bool on);

// Replaces the process's sink; nullptr restores the journal. Thread-safe.
void setLogSink(std::shared_ptr<LogSink> sink);

// Keeps every line, for tests. Thread-safe.
class CaptureLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    [[nodiscard]] std::vector<LogRecord> records() const;
    [[nodiscard]] std::vector<std::string> messages() const;
    [[nodiscard]] bool contains(std::string_view messagePart) const;

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
};

// Captures the log for the life of a test, then restores the journal.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    [[nodiscard]] CaptureLogSink& sink() const { return *m_sink; }

private:
    std::shared_ptr<CaptureLogSink> m_sink = std::make_shared<CaptureLogSink>();
};

} // namespace velmora
