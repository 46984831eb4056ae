/*
 * Drives a running PulseAudio server through command-line tools and feeds it audio, so that
 * capture and playback can be tested without hardware. The environment names the server's source,
 * sink and pipes; further inputs are plugged in as pipe sources that FifoWriter fills from its own
 * thread. Speech renders one sentence both as input for such a pipe and as a reference, and
 * bestCorrelation scores a recording against a reference.
 */
#include "support/PulseTestServer.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace velmora::testing {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An empty variable counts as missing, as it does in available().
    if (!value || !*value)
        throw std::runtime_error{std::string{name} + " is not set: run through scripts/with-pulseaudio"};
    return value;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& file)
{
    std::ifstream in{file, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

} // namespace

// Lets a test find out without an exception whether the server is there. It looks at one variable,
// while the constructor requires four and throws on the first it finds missing.
bool PulseTestServer::available()
{
    const char* fifo = std::getenv("VELMORA_TEST_PULSE_FIFO");
    return fifo && *fifo;
}

PulseTestServer::PulseTestServer()
    : m_source(environment("VELMORA_TEST_PULSE_SOURCE")), m_sink(environment("VELMORA_TEST_PULSE_SINK")),
      m_fifo(environment("VELMORA_TEST_PULSE_FIFO")), m_pipes(environment("VELMORA_TEST_PULSE_DIR"))
{
}

// Runs a program found on PATH and returns its standard output; its error output goes wherever the
// test's own does. The list must hold at least the program name. Failure to start, death by signal
// and a nonzero exit all throw.
std::string PulseTestServer::run(const std::vector<std::string>& argv)
{
    int output[2];
    if (pipe(output) != 0)
        throw std::runtime_error{"pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<char*> arguments;
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to close, or the read loop would never see end of
    // file. Reading comes before waitpid because a child with more output than the pipe holds
    // would block and never exit.
    close(output[1]);
    std::string printed;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t length = 0;
        while ((length = read(output[0], buffer, sizeof buffer)) > 0)
            printed.append(buffer, static_cast<std::size_t>(length));
    }
    close(output[0]);
    int status = 0;
    // When the spawn failed there is no child, and the short circuit skips waitpid.
    if (spawned != 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error{"failed: " + argv.front() + " " + (argv.size() > 1 ? argv[1] : "")};
    return printed;
}

PulseTestServer::Input PulseTestServer::plugInput(const std::string& name, const std::string& properties)
{
    Input input;
    input.name = name;
    input.fifo = m_pipes / (name + ".fifo");
    // The pipe format has to match the bytes written to it: Speech::input and Speech::zeros use
    // the same 48 kHz stereo floats.
    const auto module
        = run({"pactl", "load-module", "module-pipe-source", "source_name=" + name, "file=" + input.fifo.string(),
            "format=float32le", "rate=48000", "channels=2", "source_properties=\"" + properties + "\""});
    // pactl prints the index of the new module, and stoul ignores the newline after it. unplug
    // needs this index to remove exactly this input.
    input.module = static_cast<std::uint32_t>(std::stoul(module));
    return input;
}

void PulseTestServer::unplug(const Input& input)
{
    run({"pactl", "unload-module", std::to_string(input.module)});
}

void PulseTestServer::setDefaultSource(const std::string& name)
{
    run({"pactl", "set-default-source", name});
}

std::vector<std::string> PulseTestServer::sinkInputNames()
{
    const auto listing = run({"pactl", "list", "sink-inputs"});
    std::vector<std::string> names;
    const std::string key = "media.name = \"";
    for (auto at = listing.find(key); at != std::string::npos; at = listing.find(key, at + 1)) {
        // Skips the key, whose last character is the opening quote, and takes the text up to the
        // next quote: media.name = "Cue" yields Cue.
        const auto start = at + key.size();
        names.push_back(listing.substr(start, listing.find('"', start) - start));
    }
    return names;
}

FifoWriter::FifoWriter(std::filesystem::path fifo, std::vector<std::uint8_t> bytes)
    : m_thread([this, fifo = std::move(fifo), bytes = std::move(bytes)] {
          // The pipe input keeps its end open, so this never waits for a reader.
          const int descriptor = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          // A nonblocking open for writing fails when no reader has the pipe open; the thread then
          // ends with nothing written.
          if (descriptor < 0)
              return;
          constexpr auto kStall = std::chrono::seconds{10};
          auto progress = std::chrono::steady_clock::now();
          std::size_t written = 0;
          while (written < bytes.size()) {
              // A pipe may take part of the data, so the next write resumes at the count so far.
              const auto length = ::write(descriptor, bytes.data() + written, bytes.size() - written);
              if (length > 0) {
                  written += static_cast<std::size_t>(length);
                  progress = std::chrono::steady_clock::now();
                  continue;
              }
              if (length < 0 && errno != EAGAIN && errno != EINTR)
                  break;
              // Giving up needs both a closing writer and ten seconds without progress, counted
              // from the last successful write. If the pipe stalled four seconds before
              // destruction, the thread waits about six more.
              if (m_closing && std::chrono::steady_clock::now() - progress > kStall)
                  break; // nothing takes the audio
              // Waits for room in the pipe, but at most 100 ms, so that closing is noticed soon.
              pollfd writable{descriptor, POLLOUT, 0};
              ::poll(&writable, 1, 100);
          }
          ::close(descriptor);
      })
{
}

FifoWriter::~FifoWriter()
{
    // Joining blocks until the audio is taken, an error ends the writing or the stall limit
    // passes, so destroying the writer does not cut off audio that is still flowing.
    m_closing = true;
    m_thread.join();
}

Speech Speech::make(const std::filesystem::path& folder, const std::string& sentence)
{
    const auto spoken = folder / "speech.wav";
    const auto input = folder / "speech-input.raw";
    const auto reference = folder / "speech-reference.raw";
    // Both raw files come from this one recording, so the reference holds the same speech as the
    // input, as 16 kHz mono 16-bit samples.
    PulseTestServer::run({"espeak-ng", "-v", "en-us", "-w", spoken.string(), sentence});
    PulseTestServer::run({"sox", spoken.string(), "-t", "raw", "-r", "48000", "-c", "2", "-e", "floating-point", "-b",
        "32", "-L", input.string()});
    PulseTestServer::run({"sox", spoken.string(), "-t", "raw", "-r", "16000", "-c", "1", "-e", "signed-integer", "-b",
        "16", "-L", reference.string()});
    Speech speech;
    speech.input = readFile(input);
    const auto bytes = readFile(reference);
    speech.reference.resize(bytes.size() / 2);
    // Joins two little-endian bytes into a sample: 0x34 0x12 gives 4660, and 0xFF 0xFF gives -1.
    for (std::size_t i = 0; i < speech.reference.size(); ++i)
        speech.reference[i]
            = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return speech;
}

std::vector<std::uint8_t> Speech::zeros(double seconds)
{
    // Truncates to whole frames before multiplying, so the silence never ends inside a frame: 0.5
    // seconds is 24000 frames, or 192000 bytes. All-zero bytes are the float 0.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(seconds * 48'000) * 2 * sizeof(float), 0);
}

// Tries each shift of b against a and keeps the highest normalised score. Dividing by the energies
// cancels volume: {1, 2} against {2, 4} at lag 0 gives 10 / sqrt(5 * 20) = 1. Energies cover just
// the overlapping samples, and a very short overlap can score high by chance, so keep maxLag well
// below the length. Silence, empty input or purely negative correlation returns 0.
double bestCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int maxLag)
{
    double best = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double product = 0;
        double energyA = 0;
        double energyB = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto j = static_cast<std::ptrdiff_t>(i) + lag;
            if (j < 0 || j >= static_cast<std::ptrdiff_t>(b.size()))
                continue;
            const double x = a[i];
            const double y = b[static_cast<std::size_t>(j)];
            product += x * y;
            energyA += x * x;
            energyB += y * y;
        }
        if (energyA > 0 && energyB > 0)
            best = std::max(best, product / std::sqrt(energyA * energyB));
    }
    return best;
}

} // namespace velmora::testing
