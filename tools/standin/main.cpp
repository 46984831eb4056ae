// velmora-standin: a local stand-in for the vendor's service (README.md).
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "RouteTable.h"
#include "StandinServer.h"
#include "StandinService.h"

namespace {

struct Options {
    unsigned short port = 4317;
    std::optional<unsigned short> tlsPort;
    std::optional<std::string> certificate;
    std::optional<std::string> key;
    bool demo = false;
    std::optional<std::size_t> requestLog;
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "velmora-standin: " << problem << "\n"
              << "usage: velmora-standin [--port N] [--tls-port N --cert chain.pem --key key.pem] [--demo] [--request-log N]\n"
              << "  N = 0 picks a free port; the ready line names the ports bound.\n"
              << "  --request-log N keeps the newest N service requests for GET /_standin/requests"
                 " (default 10000).\n";
    std::exit(2);
}

unsigned short portArgument(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65'535)
        usage("not a port: " + std::string{text});
    return static_cast<unsigned short>(value);
}

std::size_t countArgument(std::string_view text)
{
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0)
        usage("not a positive count: " + std::string{text});
    return value;
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                usage(std::string{argument} + " needs a value");
            return argv[++i];
        };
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
        else
            usage("unknown argument " + std::string{argument});
    }
    if (options.tlsPort && (!options.certificate || !options.key))
        usage("--tls-port needs --cert and --key");
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace velmora::standin;
    const auto options = parse(argc, argv);
    try {
        RouteTable routes;
        StandinState state;
        state.demo = options.demo;
        if (options.requestLog)
            state.requests = RequestLog{*options.requestLog};
        registerServiceRoutes(routes, state);
        if (options.demo) {
            // Standard error: tests read standard output only up to the ready line.
            std::cerr << "velmora-standin: demo login: any phone number, code " << kDemoCode
                      << ", no SMS is sent; it signs in to the account of " << kSeededPhone << std::endl;
        }
        StandinServer server{routes, state};
        std::string ready = "velmora-standin ready port=" + std::to_string(server.listen(options.port));
        if (options.tlsPort)
            ready += " tls-port="
                + std::to_string(server.listenTls(*options.tlsPort, {*options.certificate, *options.key}));
        // The one line tests wait for: every listener is bound when it appears.
        std::cout << ready << std::endl;
        server.run();
    } catch (const std::exception& failure) {
        std::cerr << "velmora-standin: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
