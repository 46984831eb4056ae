// velmora-standin: a local stand-in for the vendor's service (README.md).
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "RouteTable.h"
#include "StandinServer.h"
#include "StandinService.h"

namespace {

// Turns the command line into a running server: parse fills Options, main copies them into the
// shared state, registers the routes, binds the ports, writes the fixture if asked, prints the
// ready line and then runs the server. That order matters, since the fixture and the ready line
// both carry the port actually bound, which is known only after listening. Bad arguments end the
// process with code 2 through usage, and a failure after parsing is reported with code 1. An unset
// optional leaves the state's own default in place.
struct Options {
    unsigned short port = 4317;
    std::optional<unsigned short> tlsPort;
    std::optional<std::string> certificate;
    std::optional<std::string> key;
    bool demo = false;
    std::optional<std::size_t> requestLog;
    std::optional<std::string> fixture;
    std::optional<std::int64_t> answerDelayMs;
};

// Since it does not return, the argument parsers can call it in mid-check and go on as if the
// value were good. std::exit skips the destructors of locals, which is harmless as parsing happens
// before main builds any state.
[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "velmora-standin: " << problem << "\n"
              << "usage: velmora-standin [--port N] [--tls-port N --cert chain.pem --key key.pem] [--demo] "
                 "[--request-log N] [--fixture PATH] [--answer-delay-ms N]\n"
              << "  N = 0 picks a free port; the ready line names the ports bound.\n"
              << "  --request-log N keeps the newest N service requests for GET /_standin/requests"
                 " (default 10000).\n"
              << "  --answer-delay-ms N: each voice stream answers N ms (0 to 600000) after the recording ends.\n";
    std::exit(2);
}

// Parses into a wider type than the result, so 65536 is seen as too large instead of wrapping to
// 0. The end check refuses trailing text such as "80x", and from_chars gives an error for empty
// text and, with an unsigned type, for a minus sign.
unsigned short portArgument(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65'535)
        usage("not a port: " + std::string{text});
    return static_cast<unsigned short>(value);
}

// Zero is refused along with text that is not a number or does not fit std::size_t.
std::size_t countArgument(std::string_view text)
{
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0)
        usage("not a positive count: " + std::string{text});
    return value;
}

// Signed, so "-5" parses and is then refused by the range check. The bounds are those of the
// answer-delay control route.
std::int64_t delayArgument(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > 600'000)
        usage("not a delay of 0 to 600000 ms: " + std::string{text});
    return value;
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Takes the next argument and moves i past it, so call it once per option: for "--port 80"
        // at i = 1 it returns argv[2] and the loop goes on at 3. The value is not checked for
        // being an option itself, so "--port --demo" fails as a bad port.
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                usage(std::string{argument} + " needs a value");
            return argv[++i];
        };
        // A repeated option overwrites the earlier one, so the last wins.
        if (argument == "--port")
            options.port = portArgument(value());
        else if (argument == "--tls-port")
            options.tlsPort = portArgument(value());
        else if (argument == "--cert")
            options.certificate = std::string{value()};
        else if (argument == "--key")
            options.key = std::string{value()};
        else if (argument == "--demo")
            options.demo = true;
        else if (argument == "--request-log")
            options.requestLog = countArgument(value());
        else if (argument == "--fixture")
            options.fixture = std::string{value()};
        else if (argument == "--answer-delay-ms")
            options.answerDelayMs = delayArgument(value());
        else
            usage("unknown argument " + std::string{argument});
    }
    // Checked after the loop so that the three options may come in any order.
    if (options.tlsPort && (!options.certificate || !options.key))
        usage("--tls-port needs --cert and --key");
    return options;
}

// Writes the development fixture file: a session of the seeded account on this stand-in.
// Only its owner may read it (it holds a token), and it appears whole or not at all.
void writeFixture(const std::string& path, velmora::standin::StandinState& state, unsigned short port)
{
    using namespace velmora::standin;
    auto* account = state.accounts.byPhone(kSeededPhone);
    if (!account)
        throw std::runtime_error{"no seeded account for the fixture"};
    const auto& session = state.accounts.openSession(*account, "native-fixture-device", "Fixture", state.nowMs());
    const auto text
        = nlohmann::json{{"endpoint", "http://127.0.0.1:" + std::to_string(port)}, {"bearer", session.token}}.dump();

    // The temporary file sits in the target's own directory because rename replaces a file
    // atomically only within one file system. mkstemp overwrites the X characters in place, so
    // this string then holds the real name.
    std::string temporary = path + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data()); // mode 0600
    if (descriptor < 0)
        throw std::runtime_error{"cannot write the fixture next to " + path};
    std::size_t written = 0;
    // Sets the mode outright, whatever the umask took away at creation.
    bool ok = ::fchmod(descriptor, 0600) == 0;
    while (ok && written < text.size()) {
        // write may take part of the text: if 40 of 100 bytes go out, the next round starts at
        // byte 40 with 60 left. An interrupted call is repeated, while a count of 0 is a failure,
        // which keeps the loop from spinning.
        const auto count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        ok = count > 0;
        if (ok)
            written += static_cast<std::size_t>(count);
    }
    // Flushed before the rename, so that the final name does not come to stand for data still
    // waiting to be written.
    ok = ok && ::fsync(descriptor) == 0;
    // close stands first so that it runs even after an earlier failure. With ok in front, the
    // descriptor would stay open.
    ok = ::close(descriptor) == 0 && ok;
    // The rename is tried only when every step before it worked. On failure the temporary file is
    // removed and whatever was at path stays as it was.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error{"cannot write the fixture " + path};
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace velmora::standin;
    const auto options = parse(argc, argv);
    try {
        // The routes and state are declared before the server, so they are destroyed after it.
        // Handlers hold the state by reference and need it to outlive them.
        RouteTable routes;
        StandinState state;
        state.demo = options.demo;
        state.fixture = options.fixture.has_value();
        // Set before the server exists, so no request is recorded in a log that is then replaced.
        if (options.requestLog)
            state.requests = RequestLog{*options.requestLog};
        if (options.answerDelayMs)
            state.voice.answerDelay = std::chrono::milliseconds{*options.answerDelayMs};
        registerServiceRoutes(routes, state);
        if (options.demo) {
            // Standard error: tests read standard output only up to the ready line.
            std::cerr << "velmora-standin: demo login: any phone number, code " << kDemoCode
                      << ", no SMS is sent; it signs in to the account of " << kSeededPhone << std::endl;
        }
        StandinServer server{routes, state};
        // The port returned is the one to report: with --port 0 the option holds 0 and this holds
        // the port picked.
        const auto port = server.listen(options.port);
        std::string ready = "velmora-standin ready port=" + std::to_string(port);
        if (options.tlsPort)
            ready += " tls-port="
                + std::to_string(server.listenTls(*options.tlsPort, {*options.certificate, *options.key}));
        if (options.fixture)
            writeFixture(*options.fixture, state, port);
        // The one line tests wait for: every listener is bound (and the fixture written)
        // when it appears.
        std::cout << ready << std::endl;
        // The ready line was flushed by std::endl before this call, so a test reading through a
        // pipe sees it while the server runs.
        server.run();
    } catch (const std::exception& failure) {
        std::cerr << "velmora-standin: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
