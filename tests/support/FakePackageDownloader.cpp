/*
 * Stands in for a network download: it records the request, waits until the test names a source
 * file or an error, then copies that file to the request's destination.
 */
#include "support/FakePackageDownloader.h"

namespace velmora::testing {

Awaitable<void> FakePackageDownloader::download(DownloadRequest request)
{
    m_requests.push_back(request);
    const auto source = co_await m_calls.hold();
    // Without copy options an existing destination makes copy_file throw, so a second download to
    // the same path fails.
    std::filesystem::copy_file(source, request.destination);
}

void FakePackageDownloader::serve(std::filesystem::path file)
{
    m_calls.respondWith([file] { return file; });
}

void FakePackageDownloader::failEveryCall()
{
    m_calls.respondWith([]() -> std::filesystem::path { throw DownloadError{"scripted failure"}; });
}

} // namespace velmora::testing
