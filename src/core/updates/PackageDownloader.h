#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <boost/url/url.hpp>

#include "runtime/Asio.h"

namespace velmora {

// A download that did not deliver the whole body with status 200: the network, the
// server's answer, a refused redirect, a body over the limit or short of its length.
class DownloadError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DownloadRequest {
    boost::urls::url url;
    std::filesystem::path destination; // created, never replaced (O_EXCL), mode 0600
    std::uint64_t maxBytes = 0;
    int maxRedirects = 3;
    // Each redirect's target must pass this before it is followed.
    std::function<bool(const boost::urls::url&)> redirectAllowed = {};
};

// Fetches one file over HTTP(S) to disk: the updater's seam to the network.
class PackageDownloader {
public:
    virtual ~PackageDownloader() = default;
    // Awaited from any executor, resumes there. Throws DownloadError, or Cancelled when the
    // awaiting task is cancelled. A failed download may leave a partial file behind.
    [[nodiscard]] virtual Awaitable<void> download(DownloadRequest request) = 0;
};

} // namespace velmora
