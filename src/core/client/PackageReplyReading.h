#pragma once

// How BeastPackageDownloader reads the reply to its GET, over any Beast read stream: its
// sockets, or a stream of bytes in memory (the fuzz target).

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/Asio.h"
#include "updates/PackageDownloader.h"
#include "updates/TreeFiles.h"

namespace velmora {

// Interim replies (100 Continue, 103 Early Hints) skipped before the final one at most.
inline constexpr int kMaxInterimPackageReplies = 16;

[[nodiscard]] inline bool isFollowedRedirect(unsigned status) noexcept
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads the final reply to a GET of `url` from `stream`. A redirect gives its target,
// resolved against `url`; status 200 saves the body to `destination` (created O_EXCL,
// mode 0600) and gives none. Anything else throws DownloadError: another status, a
// redirect without a usable Location, a body over `maxBytes` or short of its length, a
// connection that ends early, a file that cannot be written. `beforeWait` runs before
// each read (the caller arms its time-out), `afterWait` after it (the caller checks
// whether it was aborted meanwhile).
template <typename Stream, typename BeforeWait, typename AfterWait>
Awaitable<std::optional<boost::urls::url>> readPackageReply(Stream& stream, boost::urls::url url,
    std::uint64_t maxBytes, std::filesystem::path destination, BeforeWait beforeWait, AfterWait afterWait)
{
    namespace http = boost::beast::http;
    const auto tuple = asio::as_tuple(asio::use_awaitable_t<asio::any_io_executor>{});
    const auto fail = [](const std::string& what) { return DownloadError{what}; };

    boost::beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> reply;
    for (int interim = 0;; ++interim) {
        // A fresh parser per reply, each with the size limit; interim 1xx replies are skipped.
        reply.emplace();
        reply->body_limit(maxBytes);
        beforeWait();
        auto [readError, read] = co_await http::async_read_header(stream, buffer, *reply, tuple);
        afterWait();
        if (readError)
            throw fail("receive: " + readError.message());
        const auto status = reply->get().result_int();
        if (status < 100 || status >= 200)
            break;
        if (interim >= kMaxInterimPackageReplies)
            throw fail("too many interim replies");
    }
    auto& parser = *reply;
    const auto status = parser.get().result_int();
    if (isFollowedRedirect(status)) {
        const auto location = parser.get()[http::field::location];
        const auto reference = boost::urls::parse_uri_reference(location);
        if (location.empty() || !reference)
            throw fail("redirect without a usable Location");
        boost::urls::url next;
        if (boost::urls::resolve(url, *reference, next).has_error())
            throw fail("redirect without a usable Location");
        co_return next;
    }
    if (status != 200)
        throw fail("status " + std::to_string(status));
    if (const auto length = parser.content_length(); length && *length > maxBytes)
        throw fail("package larger than the limit");

    const Fd file{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!file)
        throw fail("create " + destination.string() + ": " + std::strerror(errno));
    std::array<char, 1 << 16> chunk{};
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        beforeWait();
        auto [readError, read] = co_await http::async_read(stream, buffer, parser, tuple);
        afterWait();
        if (readError && readError != http::error::need_buffer)
            throw fail("receive: " + readError.message()); // short of its length, over the limit, cut
        const auto got = chunk.size() - parser.get().body().size;
        for (std::size_t done = 0; done < got;) {
            const auto n = ::write(file.get(), chunk.data() + done, got - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw fail(std::string{"write: "} + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
    }
    co_return std::nullopt;
}

} // namespace velmora
