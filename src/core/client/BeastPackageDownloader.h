#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/Asio.h"
#include "updates/PackageDownloader.h"

namespace velmora {

struct PackageDownloadOptions {
    // Name resolution, TCP connect and the TLS handshake together.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds{10};
    // The longest silence while the reply arrives; a slow but live download goes on.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds{60};
    // Tests only: a PEM file of certificate authorities replacing the system's trust store.
    std::optional<std::filesystem::path> trustAnchorsForTesting = {};
};

// Downloads over HTTP/1.1 on Boost.Beast with the project's TLS rules (TLS 1.2 or later,
// the system's trust store, peer and host-name verification, SNI), streaming the body to
// disk. Only status 200 delivers; a 301, 302, 303, 307 or 308 is followed when the
// request allows its target, at most `maxRedirects` times; a body longer than `maxBytes`
// or shorter than its Content-Length fails. Each download has its own connection on a
// strand of the background executor.
class BeastPackageDownloader final : public PackageDownloader {
public:
    // Throws std::runtime_error when trustAnchorsForTesting cannot be loaded.
    explicit BeastPackageDownloader(asio::any_io_executor background, PackageDownloadOptions options = {});
    ~BeastPackageDownloader() override;

    [[nodiscard]] Awaitable<void> download(DownloadRequest request) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace velmora
