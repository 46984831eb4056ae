#include "support/StandinProcess.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/JsonFields.h"

#ifndef VELMORA_STANDIN_EXECUTABLE
#error "VELMORA_STANDIN_EXECUTABLE names the built stand-in"
#endif

namespace velmora {

namespace {

using namespace std::chrono_literals;

// Guards against a broken stand-in; never what a test measures.
constexpr auto kStartLimit = 20s;
// This applies to each single blocking send or receive, whereas the start limit is one deadline
// for the whole ready line.
constexpr auto kIoLimit = 20s;

// Reads errno when it throws, so call it straight after the failed call, before anything else can
// change errno.
[[noreturn]] void failSystem(const char* what)
{
    throw std::system_error{errno, std::generic_category(), what};
}

// Sole owner of one descriptor, with -1 meaning none. It cannot be copied, as two owners would
// close the same number twice, and reset may be called again without effect.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : m_fd(fd) { }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return m_fd; }
    void reset() noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Starts `arguments` with its standard output on `outputFd` (when >= 0). The child dies
// with the test process, so a crashed test leaves no stand-in behind.
pid_t spawn(const std::vector<std::string>& arguments, int outputFd)
{
    // The array is built before fork because allocating in the child could deadlock on a lock
    // another thread held. Its pointers borrow from `arguments`, which exec does not modify.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Read before fork, so that the child can tell whether its parent has already gone.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        failSystem("fork");
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come. The child then
        // has a new parent and ends itself.
        if (getppid() != parent)
            _exit(127);
        // dup2 leaves close-on-exec off on the copy, so standard output survives exec while the
        // original pipe ends close.
        if (outputFd >= 0)
            dup2(outputFd, STDOUT_FILENO);
        // execv returns only on failure. _exit then avoids running the test process's exit
        // handlers and flushing its buffers a second time.
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Reaps the child and returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS. A
// wait interrupted by a signal is started again.
int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            failSystem("waitpid");
    }
    return status;
}

// Returns the line without its newline. It reads one byte at a time so that nothing after the
// newline is taken from the pipe.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string line;
    for (;;) {
        // Worked out anew on each pass, so slow output cannot stretch the deadline. Less than a
        // whole millisecond rounds down to 0 and counts as expired.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            throw std::runtime_error{"the stand-in did not report ready in time"};
        pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            failSystem("poll");
        // A timeout or an interrupting signal goes back to the top, where the deadline decides.
        if (ready <= 0)
            continue;
        char c = 0;
        const auto got = ::read(fd, &c, 1);
        // End of file comes once every write end is closed, which is why the parent must close its
        // own copy before reading.
        if (got == 0)
            throw std::runtime_error{"the stand-in ended before it was ready (its error is above)"};
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failSystem("read");
        }
        if (c == '\n')
            return line;
        line += c;
    }
}

// For "ready port=4100 tls-port=4101" the key "ready port=" gives 4100, since stoi stops at the
// space, and " tls-port=" gives 4101. A missing key gives no port; a key without a number after it
// makes stoi throw.
std::optional<unsigned short> portAfter(const std::string& line, std::string_view key)
{
    const auto at = line.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    return static_cast<unsigned short>(std::stoi(line.substr(at + key.size())));
}

} // namespace

// Unlike spawn, this searches PATH, discards all output and waits for the end. A nonzero exit,
// death by a signal and a program that cannot be started (127) all throw.
void runProgram(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        failSystem("fork");
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    const int status = waitFor(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error{
            "command failed: " + arguments.front() + " " + (arguments.size() > 1 ? arguments[1] : "")};
}

StandinProcess::StandinProcess(const Options& options)
{
    // With port 0 no fixed number is asked for; the port in use is learned from the ready line, so
    // parallel tests do not collide.
    std::vector<std::string> arguments{VELMORA_STANDIN_EXECUTABLE, "--port", "0"};
    if (options.certificateChain && options.privateKey) {
        arguments.insert(arguments.end(),
            {"--tls-port", "0", "--cert", options.certificateChain->string(), "--key", options.privateKey->string()});
    }
    if (options.demo)
        arguments.emplace_back("--demo");
    if (options.fixture)
        arguments.insert(arguments.end(), {"--fixture", options.fixture->string()});
    if (options.state)
        arguments.insert(arguments.end(), {"--state", options.state->string()});
    if (options.requestLog)
        arguments.insert(arguments.end(), {"--request-log", std::to_string(*options.requestLog)});
    std::array<int, 2> pipeEnds{};
    // Close-on-exec keeps the pipe out of other programs this process starts. A stray write end in
    // one of them would hold back the end of file that readLine relies on.
    if (pipe2(pipeEnds.data(), O_CLOEXEC) != 0)
        failSystem("pipe");
    FileDescriptor readEnd{pipeEnds[0]};
    FileDescriptor writeEnd{pipeEnds[1]};
    m_pid = spawn(arguments, writeEnd.get());
    writeEnd.reset(); // the child's copy alone keeps the pipe open
    // A constructor that throws never gets its destructor run, so the child has to be killed and
    // reaped here.
    try {
        const auto line = readLine(readEnd.get(), std::chrono::steady_clock::now() + kStartLimit);
        const auto port = portAfter(line, "ready port=");
        if (!port)
            throw std::runtime_error{"unexpected ready line: " + line};
        m_port = *port;
        m_tlsPort = portAfter(line, " tls-port=");
    } catch (...) {
        kill(m_pid, SIGKILL);
        waitFor(m_pid);
        throw;
    }
}

StandinProcess::~StandinProcess()
{
    if (m_pid > 0) {
        // The signal must come before the wait, which would otherwise block on a server that is
        // still running.
        kill(m_pid, SIGTERM);
        waitFor(m_pid);
    }
}

std::string StandinProcess::endpoint() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string StandinProcess::tlsEndpoint() const
{
    if (!m_tlsPort)
        throw std::logic_error{"the stand-in was started without TLS"};
    return "https://127.0.0.1:" + std::to_string(*m_tlsPort);
}

// Sends the bytes unchanged, so a test can also send malformed requests. It reads until the other
// side closes, so a connection kept open ends in a timeout error even if a full reply has arrived;
// send asks for "Connection: close" for this reason.
StandinProcess::RawReply StandinProcess::raw(std::string_view bytes) const
{
    FileDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.get() < 0)
        failSystem("socket");
    // When a limit runs out, the blocked call fails with an error, which then leaves as
    // std::system_error.
    const timeval limit{.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kIoLimit).count(), .tv_usec = 0};
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        failSystem("connect to the stand-in");
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would
        // kill the test. One call may take only part of the bytes, hence the loop.
        const auto wrote = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0)
            failSystem("send to the stand-in");
        sent += static_cast<std::size_t>(wrote);
    }
    std::string received;
    char buffer[4096];
    for (;;) {
        const auto got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // A reset counts as the end of the reply, so whatever arrived before it is still
            // parsed.
            if (errno == ECONNRESET)
                break;
            failSystem("receive from the stand-in");
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    RawReply reply;
    const auto headEnd = received.find("\r\n\r\n");
    // A status line such as "HTTP/1.1 200" needs 12 characters: the code starts at index 9 and is
    // 3 long.
    if (received.size() < 12 || headEnd == std::string::npos)
        return reply; // status 0: no reply at all
    reply.status = std::stoi(received.substr(9, 3));
    reply.headers = received.substr(0, headEnd);
    reply.body = received.substr(headEnd + 4);
    // The first reply only, when it says how long it is; anything after it stays unread.
    auto lower = reply.headers;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break ties the match to the start of a header name, and the searched text
    // is 17 characters long. With a length of 5 and 9 bytes received, the body is cut to 5; with 3
    // received it stays at 3, as min never lets it grow.
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        reply.body.resize(std::min<std::size_t>(reply.body.size(), std::stoul(lower.substr(at + 17))));
    return reply;
}

// Each extra header is given without its line ending. An empty body sends no Content-Length, so a
// test that needs one there must pass it as a header.
StandinProcess::RawReply StandinProcess::send(std::string_view method, std::string_view target,
    std::initializer_list<std::string_view> headers, std::string_view body) const
{
    std::string request = std::string{method} + " " + std::string{target}
        + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\nConnection: close\r\n";
    for (const auto header : headers)
        request += std::string{header} + "\r\n";
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    return raw(request);
}

void StandinProcess::control(std::string_view method, std::string_view target, std::string_view body)
{
    const auto reply = send(method, target, {}, body);
    // Status 0, when no reply came, fails here too.
    if (reply.status != 200)
        throw std::runtime_error{
            "the stand-in refused " + std::string{target} + ": " + std::to_string(reply.status) + " " + reply.body};
}

void StandinProcess::scriptFault(const nlohmann::json& fault)
{
    control("POST", "/_standin/faults", encodeJson(fault));
}

void StandinProcess::clearFaults()
{
    control("DELETE", "/_standin/faults");
}

nlohmann::json StandinProcess::requests()
{
    const auto reply = send("GET", "/_standin/requests", {});
    if (reply.status != 200)
        throw std::runtime_error{"the stand-in did not list its requests"};
    return parseJson(reply.body);
}

StandinProcess::OpenedSession StandinProcess::openSession(std::string_view deviceId, std::string_view phone) const
{
    const auto body = encodeJson({{"phone", phone}, {"deviceId", deviceId}});
    const auto reply = send("POST", "/_standin/session", {}, body);
    if (reply.status != 200)
        throw std::runtime_error{"the stand-in opened no session: " + std::to_string(reply.status) + " " + reply.body};
    const auto opened = parseJson(reply.body);
    // at() throws when a field is missing, so an incomplete reply never yields a half-filled
    // session.
    return {opened.at("token").get<std::string>(), opened.at("expiresAt").get<std::int64_t>(),
        opened.at("accountId").get<std::string>()};
}

std::size_t StandinProcess::received(std::string_view method, std::string_view path)
{
    std::size_t count = 0;
    // Fetches the whole log each time and adds 1 for each request whose method and path both match
    // exactly. An entry without one of these fields compares as an empty string.
    for (const auto& request : requests())
        count += request.value("method", "") == method && request.value("path", "") == path;
    return count;
}

void StandinProcess::clearRequests()
{
    control("DELETE", "/_standin/requests");
}

std::size_t StandinProcess::closeIdleConnections()
{
    const auto reply = send("POST", "/_standin/connections/close-idle", {});
    if (reply.status != 200)
        throw std::runtime_error{"the stand-in refused to close its idle connections: " + reply.body};
    return parseJson(reply.body).at("closed").get<std::size_t>();
}

// Makes a self-signed root whose key and certificate stay in m_folder for issue to sign with. The
// key is written without a passphrase, so openssl has nothing to ask for. CA:TRUE and keyCertSign
// are what let a verifier accept it as an issuer.
TestCertificateAuthority::TestCertificateAuthority()
{
    m_certificate = m_folder / "ca.pem";
    m_key = m_folder / "ca.key";
    runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", m_key.string(), "-out", m_certificate.string(), "-days", "2", "-subj", "/CN=Velmora Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

// The name serves both as the common name and as the stem of the files, so issuing the same name
// again overwrites the earlier pair. subjectAltName is in openssl's form, such as "DNS:localhost".
TestCertificateAuthority::Issued TestCertificateAuthority::issue(std::string_view name, std::string_view subjectAltName)
{
    const auto base = m_folder / std::string{name};
    const Issued issued{.certificateChain = base.string() + ".pem", .privateKey = base.string() + ".key"};
    const auto request = base.string() + ".csr";
    const auto extensions = base.string() + ".ext";
    {
        FILE* file = std::fopen(extensions.c_str(), "w");
        if (!file)
            failSystem("write the certificate extensions");
        // A string_view need not end in a null character, so its length is passed along.
        std::fprintf(file,
            "subjectAltName=%.*s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage="
            "serverAuth\n",
            static_cast<int>(subjectAltName.size()), subjectAltName.data());
        // Closing flushes the text to disk, which must happen before openssl reads the file below.
        std::fclose(file);
    }
    runProgram({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", issued.privateKey.string(), "-out", request, "-subj", "/CN=" + std::string{name}});
    // Signs the request made above, so the order matters. The extensions come from the file, and
    // -CAcreateserial makes the serial number file when there is none yet.
    runProgram({"openssl", "x509", "-req", "-in", request, "-CA", m_certificate.string(), "-CAkey", m_key.string(),
        "-CAcreateserial", "-out", issued.certificateChain.string(), "-days", "2", "-extfile", extensions});
    return issued;
}

} // namespace velmora
