#include "system/PageAddress.h"
#include "system/PageFolder.h"
#include "system/PageMessageGuard.h"

#include "support/Log.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace velmora {
namespace {

struct AddressCase {
    const char* uri;
    std::optional<std::string> file;
};

class PageAddress : public ::testing::TestWithParam<AddressCase> { };

TEST_P(PageAddress, NamesOnlyFilesInsideThePageFolder)
{
    EXPECT_EQ(pageFilePath(GetParam().uri), GetParam().file) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(Addresses, PageAddress,
    ::testing::Values(
        // the two entries and what they load
        AddressCase{"velmora-page://interface/index.html", "index.html"},
        AddressCase{"velmora-page://interface/index.html?lookupPanel=1", "index.html"},
        AddressCase{"velmora-page://interface/index.html#words", "index.html"},
        AddressCase{"velmora-page://interface/js/screens/voice.js", "js/screens/voice.js"},
        AddressCase{"velmora-page://INTERFACE/index.html", "index.html"},
        AddressCase{"velmora-page://interface/js/../index.html", "index.html"},
        AddressCase{"velmora-page://interface/./js//app.js", "js/app.js"},
        AddressCase{"velmora-page://interface/%E5%A2%A8.html", "\xE5\xA2\xA8.html"},
        // the folder itself
        AddressCase{"velmora-page://interface/", std::nullopt}, AddressCase{"velmora-page://interface", std::nullopt},
        AddressCase{"velmora-page://interface/js/..", std::nullopt},
        // climbing out, plain and encoded
        AddressCase{"velmora-page://interface/../Dictionary/dictionary.sqlite", std::nullopt},
        AddressCase{"velmora-page://interface/%2e%2e/Dictionary/dictionary.sqlite", std::nullopt},
        AddressCase{"velmora-page://interface/%2E%2E/x", std::nullopt},
        AddressCase{"velmora-page://interface/..%2fDictionary", std::nullopt},
        AddressCase{"velmora-page://interface/js/..%2F..%2Fx", std::nullopt},
        AddressCase{"velmora-page://interface/js/../../x", std::nullopt},
        // characters a path must not carry, broken encodings
        AddressCase{"velmora-page://interface/index.html%00.js", std::nullopt},
        AddressCase{"velmora-page://interface/..%5cx", std::nullopt},
        AddressCase{"velmora-page://interface/a%5cb", std::nullopt},
        AddressCase{"velmora-page://interface/%zz", std::nullopt},
        AddressCase{"velmora-page://interface/index.html%", std::nullopt},
        AddressCase{"velmora-page://interface/index.html%4", std::nullopt},
        // another host, scheme or form of authority
        AddressCase{"velmora-page://interface2/index.html", std::nullopt},
        AddressCase{"velmora-page://other/index.html", std::nullopt},
        AddressCase{"velmora-page://user@interface/index.html", std::nullopt},
        AddressCase{"velmora-page://interface:80/index.html", std::nullopt},
        AddressCase{"velmora-page:index.html", std::nullopt},
        AddressCase{"file:///usr/share/velmora/Interface/index.html", std::nullopt},
        AddressCase{"https://interface/index.html", std::nullopt}, AddressCase{"data:text/html,hello", std::nullopt},
        AddressCase{"about:blank", std::nullopt}, AddressCase{"", std::nullopt},
        AddressCase{"not a uri", std::nullopt}));

TEST(PageEntry, PanelDiffersFromWindowOnlyByItsQuery)
{
    EXPECT_EQ(pageEntryUri(false), "velmora-page://interface/index.html");
    EXPECT_EQ(pageEntryUri(true), "velmora-page://interface/index.html?lookupPanel=1");
    EXPECT_EQ(pageFilePath(pageEntryUri(true)), pageFilePath(pageEntryUri(false)));
}

// The checks a message passes before dispatch.
struct GuardCase {
    const char* name;
    std::string pageUri;
    std::string text;
    bool accepted;
};

class PageMessageGuard : public ::testing::TestWithParam<GuardCase> { };

std::string bodyOfBytes(std::size_t bytes)
{
    // {"action":"copy","text":"xxx"} padded to exactly `bytes`.
    const std::string head = R"({"action":"copy","text":")";
    const std::string tail = R"("})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

std::string bodyOfBytesWithChinese(std::size_t bytes)
{
    // Three-byte characters: the limit counts UTF-8 bytes, not characters.
    const std::string head = R"({"action":"copy","text":")";
    const std::string tail = R"("})";
    std::string text;
    while (head.size() + text.size() + tail.size() + 3 <= bytes)
        text += "\xE5\xA2\xA8";
    text += std::string(bytes - head.size() - text.size() - tail.size(), 'x');
    return head + text + tail;
}

TEST_P(PageMessageGuard, AcceptsOnlyWellFormedBodiesFromThePage)
{
    const auto& c = GetParam();
    const ScopedLogCapture log;
    const auto body = acceptPageMessage(c.pageUri, c.text);
    EXPECT_EQ(body.has_value(), c.accepted) << c.name;
    if (body) {
        EXPECT_TRUE((*body)["action"].is_string());
    }
    // A refusal leaves one line; an accepted body none.
    EXPECT_EQ(log.sink().messages().size(), c.accepted ? 0U : 1U);
    EXPECT_EQ(log.sink().contains("A message from the page was dropped"), !c.accepted);
}

const std::string kPage = pageEntryUri(false);

INSTANTIATE_TEST_SUITE_P(Messages, PageMessageGuard,
    ::testing::Values(GuardCase{"ready", kPage, R"({"action":"ready"})", true},
        GuardCase{"panel page", pageEntryUri(true), R"({"action":"ready"})", true},
        GuardCase{"page in a subfolder", "velmora-page://interface/js/x.html", R"({"action":"ready"})", true},
        GuardCase{
            "arguments beside the action", kPage, R"({"action":"lookup","word":"engine","sentence":"a b"})", true},
        GuardCase{"exactly at the limit", kPage, bodyOfBytes(kPageMessageLimit), true},
        GuardCase{"one byte over", kPage, bodyOfBytes(kPageMessageLimit + 1), false},
        GuardCase{"at the limit in Chinese", kPage, bodyOfBytesWithChinese(kPageMessageLimit), true},
        GuardCase{"over the limit in Chinese", kPage, bodyOfBytesWithChinese(kPageMessageLimit + 1), false},
        GuardCase{"no address yet", "", R"({"action":"ready"})", false},
        GuardCase{"view left the folder", "about:blank", R"({"action":"ready"})", false},
        GuardCase{"view on a file address", "file:///tmp/index.html", R"({"action":"ready"})", false},
        GuardCase{"view on the folder", "velmora-page://interface/", R"({"action":"ready"})", false},
        GuardCase{"action is a number", kPage, R"({"action":1})", false},
        GuardCase{"action is null", kPage, R"({"action":null})", false},
        GuardCase{"action is missing", kPage, R"({"word":"x"})", false},
        GuardCase{"body is an array", kPage, R"([{"action":"ready"}])", false},
        GuardCase{"body is a string", kPage, R"("ready")", false},
        GuardCase{"not JSON", kPage, R"({action:"ready"})", false},
        GuardCase{"trailing garbage", kPage, R"({"action":"ready"} x)", false},
        GuardCase{"invalid UTF-8", kPage, "{\"action\":\"\xFF\"}", false},
        GuardCase{"a lone surrogate escaped", kPage, R"({"action":"copy","text":"a\ud800b"})", false},
        GuardCase{"a surrogate pair escaped", kPage, R"({"action":"copy","text":"\ud83d\ude00"})", true},
        GuardCase{"empty", kPage, "", false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Files are read beneath the folder only, whatever the links inside it say.
class PageFolderFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root / "Interface/js");
        write(root / "Interface/index.html", "<!doctype html>");
        write(root / "Interface/js/app.js", "export {};");
        write(root / "secret.txt", "outside");
        std::filesystem::create_symlink("../secret.txt", root / "Interface/escape.txt");
        std::filesystem::create_symlink(root / "secret.txt", root / "Interface/absolute.txt");
        std::filesystem::create_symlink("js/app.js", root / "Interface/inside.js");
        std::filesystem::create_symlink("/proc/self/environ", root / "Interface/environ.txt");
    }

    static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

    testing::TempDirectory root;
};

TEST_F(PageFolderFiles, ServesFilesBeneathTheFolderWithTheirType)
{
    const PageFolder folder(root / "Interface");
    ASSERT_TRUE(folder.isOpen());
    const auto page = folder.read("index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->contents, "<!doctype html>");
    EXPECT_EQ(page->mimeType, "text/html");
    const auto module = folder.read("js/app.js");
    ASSERT_TRUE(module);
    EXPECT_EQ(module->mimeType, "text/javascript");
    // A link that stays inside is fine.
    EXPECT_TRUE(folder.read("inside.js"));
}

TEST_F(PageFolderFiles, RefusesWhatLeadsOutOfTheFolderOrIsNoFile)
{
    const PageFolder folder(root / "Interface");
    for (const char* name :
        {"escape.txt", "absolute.txt", "environ.txt", "../secret.txt", "/etc/passwd", "js", "missing.html", ""})
        EXPECT_FALSE(folder.read(name)) << name;
}

TEST_F(PageFolderFiles, AMissingFolderServesNothing)
{
    const PageFolder folder(root / "NoSuchFolder");
    EXPECT_FALSE(folder.isOpen());
    EXPECT_FALSE(folder.read("index.html"));
}

TEST(PageFileTypes, ByExtension)
{
    EXPECT_EQ(PageFolder::mimeTypeFor("styles.css"), "text/css");
    EXPECT_EQ(PageFolder::mimeTypeFor("assets/feather.svg"), "image/svg+xml");
    EXPECT_EQ(PageFolder::mimeTypeFor("assets/feather.png"), "image/png");
    EXPECT_EQ(PageFolder::mimeTypeFor("js.d/noextension"), "application/octet-stream");
    EXPECT_EQ(PageFolder::mimeTypeFor(".js"), "application/octet-stream");
}

} // namespace
} // namespace velmora
