#pragma once

#include <filesystem>
#include <vector>

#include "support/HeldCalls.h"
#include "updates/PackageDownloader.h"

namespace velmora::testing {

// A downloader that "downloads" a local file: each call is held until the test answers it
// with the file to deliver (or fails it), unless `serve` answers every call at once.
class FakePackageDownloader final : public PackageDownloader {
public:
    [[nodiscard]] Awaitable<void> download(DownloadRequest request) override;

    // Every call delivers this file from now on.
    void serve(std::filesystem::path file);
    // Every call fails as the network would.
    void failEveryCall();

    [[nodiscard]] HeldCalls<std::filesystem::path>& calls() { return m_calls; }
    [[nodiscard]] const std::vector<DownloadRequest>& requests() const { return m_requests; }

private:
    HeldCalls<std::filesystem::path> m_calls{"download"};
    std::vector<DownloadRequest> m_requests;
};

} // namespace velmora::testing
