/*
 * Builds the page's entry address and turns requested addresses back into relative file paths.
 * Parsing, the origin check, percent-decoding and dot-segment removal run in that order, and a
 * failure at any step yields nothing rather than a partial path.
 */
#include "PageAddress.h"

#include <boost/url/parse.hpp>

#include <vector>

#include "support/Digest.h"

namespace velmora {

std::string pageEntryUri(bool lookupPanel)
{
    std::string uri = std::string(kPageScheme) + "://" + std::string(kPageAuthority) + "/index.html";
    if (lookupPanel)
        uri += "?lookupPanel=1";
    return uri;
}

namespace {

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Two characters must follow the percent sign: "%41" has size 3 and passes at i = 0, while
        // "%4" has size 2 and is rejected.
        if (i + 2 >= text.size())
            return std::nullopt;
        const auto byte = hexDecode(text.substr(i + 1, 2));
        if (!byte)
            return std::nullopt;
        decoded += *byte;
        // Together with the loop's own increment this moves past all three characters of the
        // escape, so decoded text is not decoded again: "%252e" becomes "%2e", not ".".
        i += 2;
    }
    return decoded;
}

} // namespace

std::optional<std::string> pageFilePath(std::string_view uri)
{
    const auto parsed = boost::urls::parse_uri(uri);
    if (!parsed)
        return std::nullopt;
    const auto& url = *parsed;
    if (url.scheme() != kPageScheme || !url.has_authority() || url.has_userinfo() || url.has_port())
        return std::nullopt;
    // Host names are case-insensitive; WebKit may hand it back lower-cased or not.
    std::string host(url.encoded_host().data(), url.encoded_host().size());
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (host != kPageAuthority)
        return std::nullopt;

    // Decoded first, then normalised: an encoded separator or dot segment counts as one.
    const auto encodedPath = url.encoded_path();
    const auto path = percentDecode(std::string_view(encodedPath.data(), encodedPath.size()));
    if (!path || path->find('\0') != std::string::npos || path->find('\\') != std::string::npos)
        return std::nullopt;

    // The segments are views into the decoded path, which must stay alive and unchanged until they
    // are joined. "/js/../index.html" pushes "js", pops it and leaves "index.html"; "/../x" finds
    // nothing to pop and is refused.
    std::vector<std::string_view> segments;
    std::string_view rest = *path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (segments.empty())
                return std::nullopt;
            segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    // Reached with nothing left for "/" or "/js/..", which name the folder itself.
    if (segments.empty())
        return std::nullopt;

    std::string relative;
    for (const auto segment : segments) {
        if (!relative.empty())
            relative += '/';
        relative += segment;
    }
    return relative;
}

} // namespace velmora
