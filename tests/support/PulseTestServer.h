#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// The private sound server that scripts/with-pulseaudio starts around a test binary:
// inputs plugged in and out with pactl, audio written into their pipes, and speech made
// with espeak-ng and converted with sox. Throws std::runtime_error when a tool fails or
// the wrapper is not in place.
class PulseTestServer {
public:
    PulseTestServer();

    // Whether the test binary runs inside the wrapper.
    [[nodiscard]] static bool available();

    [[nodiscard]] const std::string& defaultSource() const noexcept { return m_source; } // a 48 kHz stereo float32 pipe
    [[nodiscard]] const std::filesystem::path& defaultFifo() const noexcept { return m_fifo; }
    [[nodiscard]] std::string sinkMonitor() const { return m_sink + ".monitor"; }

    struct Input {
        std::uint32_t module = 0;
        std::string name;
        std::filesystem::path fifo; // 48 kHz stereo float32 little-endian
    };
    // Plugs in a pipe input with these source properties ("device.description='USB Mic 2'
    // device.bus=usb"); unplugged by `unplug` or at the server's end.
    Input plugInput(const std::string& name, const std::string& properties);
    void unplug(const Input& input);
    void setDefaultSource(const std::string& name);
    [[nodiscard]] std::vector<std::string> sinkInputNames(); // media names of the streams now playing

    // Runs a program (no shell) and returns what it printed; throws when it fails.
    static std::string run(const std::vector<std::string>& argv);

private:
    std::string m_source;
    std::string m_sink;
    std::filesystem::path m_fifo;
    std::filesystem::path m_pipes;
};

// Writes bytes into a pipe input from a thread of its own, as a microphone would deliver
// them; joined on destruction. A full pipe makes the writes wait for the input to take the
// audio; once destruction has begun, a pipe that stays full for ten seconds ends the
// writing, so a test whose recording never started fails instead of hanging.
class FifoWriter {
public:
    FifoWriter(std::filesystem::path fifo, std::vector<std::uint8_t> bytes);
    ~FifoWriter();
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    std::atomic<bool> m_closing{false};
    std::thread m_thread;
};

// Speech for the tests: a sentence spoken by espeak-ng, as the pipe inputs take it (48 kHz
// stereo float32) and as the voice service takes it (16 kHz mono signed 16-bit, converted
// by sox: the reference a capture is compared with).
struct Speech {
    std::vector<std::uint8_t> input;
    std::vector<std::int16_t> reference;
    [[nodiscard]] double seconds() const { return static_cast<double>(reference.size()) / 16'000.0; }

    static Speech make(const std::filesystem::path& folder, const std::string& sentence);
    // Silence in the pipe inputs' format.
    static std::vector<std::uint8_t> zeros(double seconds);
};

// The highest normalised cross-correlation of two signals over lags up to `maxLag`
// samples either way.
double bestCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int maxLag);

} // namespace velmora::testing
