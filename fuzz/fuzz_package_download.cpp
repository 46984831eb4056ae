// The package downloader's reading of the reply to its GET, byte by byte from memory:
// interim replies, redirects and their Location, sized, chunked and unsized bodies, the
// size limit while reading. The first byte picks the limit (small ones the fuzzer can
// pass), the second how the bytes are split into reads, the third the address asked for.
// Whatever arrives, the read gives a redirect's target, resolved to an absolute address
// and with nothing saved, or the body saved whole and within the limit; or it fails with
// DownloadError, leaving at most the limit on disk. Nothing else.

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include "FuzzContract.h"
#include "client/PackageReplyReading.h"
#include "support/MemoryStream.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAddresses[] = {
    "https://download.velmora.app/download/velmora-42.vpkg",
    "http://127.0.0.1:4317/download/velmora-42.vpkg?from=service",
    "https://download.velmora.app/download/a/b/c/velmora-42.vpkg",
    "http://127.0.0.1/velmora.vpkg",
};

// One folder per process for the saved body.
const fs::path& workFolder()
{
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "velmora-fuzz-download-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            fuzz::broken("no temporary folder");
        return fs::path{pattern};
    }();
    return folder;
}

Awaitable<std::optional<boost::urls::url>> readFrom(
    MemoryStream& stream, boost::urls::url url, std::uint64_t limit, fs::path destination)
{
    const auto beforeWait = [] {};
    const auto afterWait = [] {};
    co_return co_await readPackageReply(stream, url, limit, destination, beforeWait, afterWait);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto limitByte = input.byte();
    const std::uint64_t limit = limitByte == 0 ? std::uint64_t{1} << 20 : limitByte - 1u;
    const auto split = input.byte();
    const std::vector<std::size_t> pieces
        = split == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{split % 16u + 1u, split / 16u + 1u, 7u};
    const boost::urls::url asked{kAddresses[input.byte() % std::size(kAddresses)]};
    const auto bytes = input.rest();

    const auto destination = workFolder() / "update.vpkg";
    std::error_code ignored;
    fs::remove(destination, ignored);

    asio::io_context io;
    MemoryStream stream{io.get_executor(), std::string{bytes}, pieces};
    std::optional<std::optional<boost::urls::url>> outcome;
    std::exception_ptr failure;
    asio::co_spawn(io, readFrom(stream, asked, limit, destination),
        [&](std::exception_ptr error, std::optional<boost::urls::url> result) {
            if (error)
                failure = error;
            else
                outcome = std::move(result);
        });
    io.run();

    const bool saved = fs::exists(fs::symlink_status(destination));
    const auto savedBytes = saved ? fs::file_size(destination) : 0;
    fuzz::expect(!saved || fs::is_regular_file(fs::symlink_status(destination)), "the body was saved as no file");
    fuzz::expect(savedBytes <= limit, "more than the limit was saved");
    fuzz::expect(savedBytes <= bytes.size(), "more was saved than arrived");
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const DownloadError&) {
        }
        return 0;
    }
    fuzz::expect(outcome.has_value(), "the read neither ended nor failed");
    if (const auto& next = *outcome) {
        fuzz::expect(!saved, "a redirect saved a body");
        fuzz::expect(next->has_scheme(), "a redirect's target is not absolute");
        fuzz::expect(boost::urls::parse_uri(next->buffer()).has_value(), "a redirect's target does not read back");
        return 0;
    }
    fuzz::expect(saved, "a delivered body was not saved");
    return 0;
}
