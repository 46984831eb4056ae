#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempDirectory.h"

namespace velmora {

// The stand-in service (tools/standin) as a child process for one test or suite:
//
//     StandinProcess standin;                         // http on a free port
//     standin.scriptFault({{"path", "/v1/me"}, {"status", 500}});
//     ... a client on standin.endpoint() ...
//     EXPECT_EQ(standin.requests().size(), 1U);
//
// The constructor starts it on free ports and returns once its ready line has named them
// (throws std::runtime_error when it does not start); the destructor stops it. Talking to
// its control routes uses a small blocking HTTP client of its own, so a broken client
// under test cannot break the scripting.
class StandinProcess {
public:
    struct Options {
        // Both set: also listen with TLS, presenting this certificate chain and key.
        std::optional<std::filesystem::path> certificateChain = {};
        std::optional<std::filesystem::path> privateKey = {};
        // Runs the demo login (--demo).
        bool demo = false;
        // How many service requests its log keeps (--request-log); none: its default.
        std::optional<std::size_t> requestLog = {};
        // The fixture mode (--fixture): the seeded account is "native-fixture-user" and a
        // session of it is written to this file before the stand-in is ready.
        std::optional<std::filesystem::path> fixture = {};
        // Keeps the world in this file across runs (--state).
        std::optional<std::filesystem::path> state = {};
    };

    StandinProcess() : StandinProcess(Options{}) { }
    explicit StandinProcess(const Options& options);
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    [[nodiscard]] unsigned short port() const noexcept { return m_port; }
    [[nodiscard]] std::optional<unsigned short> tlsPort() const noexcept { return m_tlsPort; }
    [[nodiscard]] std::string endpoint() const; // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string tlsEndpoint() const; // "https://127.0.0.1:<tls port>"

    // The control routes (tools/standin/README.md).
    void scriptFault(const nlohmann::json& fault);
    void clearFaults();
    [[nodiscard]] nlohmann::json requests(); // the service requests received so far, oldest first
    // How many of those were `method` `path` ("GET", "/v1/me").
    [[nodiscard]] std::size_t received(std::string_view method, std::string_view path);
    void clearRequests();
    // Closes the connections that served a request and wait for another, as a server's
    // idle limit would; returns how many.
    std::size_t closeIdleConnections();
    void reset()
    {
        clearFaults();
        clearRequests();
    }

    struct OpenedSession {
        std::string token;
        std::int64_t expiresAt = 0; // milliseconds since 1970
        std::string accountId;
    };
    // A session of the seeded account (or the account of `phone`) for `deviceId`, without
    // the SMS round. Throws std::runtime_error when the stand-in refuses (another device
    // would break the two-device limit).
    [[nodiscard]] OpenedSession openSession(
        std::string_view deviceId = "standin-test-device", std::string_view phone = "13800138000") const;
    // The bearer token of such a session.
    [[nodiscard]] std::string signIn(
        std::string_view deviceId = "standin-test-device", std::string_view phone = "13800138000") const
    {
        return openSession(deviceId, phone).token;
    }

    struct RawReply {
        int status = 0;
        std::string headers;
        std::string body;
    };
    // Sends `bytes` as they are to the plain port and reads until the stand-in closes. The
    // body is that of the first reply (all that came when it gives no Content-Length).
    // Send "Connection: close" unless a fault closes the connection anyway.
    [[nodiscard]] RawReply raw(std::string_view bytes) const;
    // One request with the headers given (each "Name: value"), plus Host and Connection: close.
    [[nodiscard]] RawReply send(std::string_view method, std::string_view target,
        std::initializer_list<std::string_view> headers, std::string_view body = {}) const;

private:
    void control(std::string_view method, std::string_view target, std::string_view body = {});

    pid_t m_pid = -1;
    unsigned short m_port = 0;
    std::optional<unsigned short> m_tlsPort;
};

// A certificate authority made for one test run with the openssl tool, and server
// certificates it signs. Files live in a temporary folder removed with the object.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    struct Issued {
        std::filesystem::path certificateChain;
        std::filesystem::path privateKey;
    };
    // `subjectAltName` as openssl writes it: "IP:127.0.0.1", "DNS:other.example".
    [[nodiscard]] Issued issue(std::string_view name, std::string_view subjectAltName);

    [[nodiscard]] const std::filesystem::path& certificate() const noexcept { return m_certificate; }

private:
    testing::TempDirectory m_folder;
    std::filesystem::path m_certificate;
    std::filesystem::path m_key;
};

// Runs a program with arguments, without a shell; throws std::runtime_error unless it
// exits with 0.
void runProgram(const std::vector<std::string>& arguments);

} // namespace velmora
