#pragma once

#include <filesystem>
#include <memory>

namespace velmora::standin {

class RouteTable;
struct StandinState;

struct TlsFiles {
    std::filesystem::path certificateChain; // PEM
    std::filesystem::path privateKey; // PEM
};

// HTTP/1.1 on 127.0.0.1 with Boost.Beast, on one thread: every request is logged, meets
// its scripted fault if there is one, and is otherwise answered by the route table.
class StandinServer {
public:
    StandinServer(RouteTable& routes, StandinState& state);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Listen on 127.0.0.1 at `port` (0: any free port); return the port bound. Throw
    // std::system_error when the port cannot be bound, std::runtime_error for bad TLS files.
    unsigned short listen(unsigned short port);
    unsigned short listenTls(unsigned short port, const TlsFiles& files);

    // Serves until SIGINT or SIGTERM.
    void run();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmora::standin
