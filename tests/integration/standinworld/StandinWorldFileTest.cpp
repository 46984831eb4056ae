// The stand-in keeps its world in a state file: a client's saved session, the account's
// word list and its devices outlive a restart, as `make run` relies on.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "client/WordMerge.h"
#include "lookup/WireWord.h"
#include "support/JsonFields.h"
#include "support/StandinProcess.h"
#include "support/TempDirectory.h"

namespace velmora {
namespace {

struct Reply {
    int status = 0;
    std::string body;
};

// Writes two requests in one go and hands back the reply to the first, the service route under
// test. The token is a plain string, because all the routes asked here are sent signed in.
Reply call(const StandinProcess& standin, std::string_view method, std::string_view path, const std::string& token,
    const std::optional<nlohmann::json>& body = std::nullopt)
{
    std::string request = std::string{method} + " " + std::string{path}
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token + "\r\n";
    const auto text = body ? encodeJson(*body) : std::string{};
    // The length is in bytes, not characters, so the Chinese text of a word counts as its UTF-8
    // size. Without the header the body would be read as the start of the next request.
    if (body)
        request += "Content-Length: " + std::to_string(text.size()) + "\r\n";
    // The service routes refuse "Connection: close"; a control request closes instead.
    const auto reply
        = standin.raw(request + "\r\n" + text + "GET /_standin/clock HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return {reply.status, reply.body};
}

std::string contents(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that can't be opened yields an empty
    // string, which differs from all the texts compared here.
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, {}};
}

TEST(StandinWorldFile, ARestartKeepsTheSessionTheWordsAndTheDevices)
{
    testing::TempDirectory folder;
    const auto file = folder / "standin-state.json";
    std::string token;
    {
        // The inner scope ends the first process before the second opens the same file; only the
        // token is carried over.
        const StandinProcess first{{.state = file}};
        token = first.signIn("kept-device");
        const std::vector<WireWord> words{{.id = "kept-word", .text = "随心落笔", .kind = "产品名", .updatedAt = 1}};
        ASSERT_EQ(call(first, "PUT", "/v1/words", token, encodeWordMerge(words)).status, 200);
    }
    // The mask drops bits outside owner, group and others, so the check demands exactly 0600.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const StandinProcess second{{.state = file}};
    EXPECT_EQ(call(second, "GET", "/v1/me", token).status, 200);
    const auto devices = call(second, "GET", "/v1/devices", token);
    EXPECT_NE(devices.body.find("kept-device"), std::string::npos) << devices.body;
    // Merging an empty list changes nothing and returns the whole list, which makes it the way to
    // read the words.
    const auto merged = call(second, "PUT", "/v1/words", token, encodeWordMerge({}));
    ASSERT_EQ(merged.status, 200) << merged.body;
    const auto list = decodeWordMerge(parseJson(merged.body));
    ASSERT_FALSE(list.words.empty());
    EXPECT_TRUE(std::any_of(list.words.begin(), list.words.end(),
        [](const WireWord& word) { return word.id == "kept-word" && word.text == "随心落笔"; }));

    // Without the file the world starts over, and the old token means nothing.
    const StandinProcess fresh{{.state = folder / "another.json"}};
    EXPECT_EQ(call(fresh, "GET", "/v1/me", token).status, 401);
}

TEST(StandinWorldFile, AFileItCannotReadStopsItAndIsLeftAsItWas)
{
    testing::TempDirectory folder;
    // The three texts fail at different depths: no JSON at all, an account with nothing but an id,
    // and a version number of 99.
    for (const std::string text :
        {"not json", R"({"version":1,"world":{"accounts":[{"id":"a"}]}})", R"({"version":99,"world":{}})"}) {
        SCOPED_TRACE(text);
        const auto file = folder / "standin-state.json";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the process starts.
        std::ofstream{file, std::ios::binary | std::ios::trunc} << text;
        EXPECT_THROW(StandinProcess({.state = file}), std::runtime_error);
        EXPECT_EQ(contents(file), text);
    }
}

} // namespace
} // namespace velmora
