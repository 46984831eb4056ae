// The preferences file as the application finds it at start, whatever it holds. Opening
// never throws; a JSON object is taken whole, anything else is moved aside with its bytes
// intact and the store starts empty; after a change, the file reads back to the same
// values, the changed one included.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <unistd.h>

#include "FuzzContract.h"
#include "support/JsonFields.h"
#include "support/Log.h"
#include "support/Preferences.h"
#include "support/Unicode.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// This process's own folder, removed when it ends.
fs::path scratchFolder()
{
    return fs::temp_directory_path() / ("velmora-fuzz-preferences-" + std::to_string(getpid()));
}

class Silence final : public LogSink {
public:
    void write(const LogRecord&) override { }
};

std::string contents(const fs::path& file)
{
    std::ifstream stream{file, std::ios::binary};
    return {std::istreambuf_iterator<char>{stream}, std::istreambuf_iterator<char>{}};
}

void expectSameValues(const Preferences& a, const Preferences& b, std::string_view what)
{
    fuzz::expect(a.keys() == b.keys(), what);
    for (const auto& key : a.keys())
        fuzz::expect(a.value(key) == b.value(key), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto folder = [] {
        setLogSink(std::make_shared<Silence>());
        std::atexit([] { fs::remove_all(scratchFolder()); });
        return scratchFolder();
    }();
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto file = folder / "preferences.json";

    fuzz::Input input{data, size};
    // Keys are the application's own names, always UTF-8; one may be a key the file holds.
    auto key = std::string{input.piece()};
    if (!isValidUtf8(key))
        key = "voice-mode";
    const auto stored = std::string{input.rest()};
    {
        std::ofstream stream{file, std::ios::binary};
        stream << stored;
    }

    std::optional<nlohmann::json> expected;
    try {
        if (auto parsed = parseJson(stored); parsed.is_object())
            expected = std::move(parsed);
    } catch (const JsonDecodeError&) {
    }

    auto preferences = Preferences::open(file);
    if (expected) {
        fuzz::expect(preferences.keys().size() == expected->size(), "an object was not taken whole");
        for (const auto& [name, value] : expected->items())
            fuzz::expect(preferences.value(name) == value, "a stored value read as another");
        fuzz::expect(fs::exists(file), "a readable file was moved");
    } else {
        fuzz::expect(preferences.keys().empty(), "an unreadable file left values");
        fuzz::expect(!fs::exists(file), "an unreadable file stayed in place");
        std::size_t aside = 0;
        for (const auto& entry : fs::directory_iterator{folder}) {
            ++aside;
            fuzz::expect(contents(entry.path()) == stored, "the file moved aside lost bytes");
        }
        fuzz::expect(aside == 1, "an unreadable file was not moved aside");
    }

    // A change is written, and the file then reads back to what the store holds.
    preferences.set(key, nlohmann::json{{"fuzz", key.size()}});
    const auto reopened = Preferences::open(file);
    expectSameValues(preferences, reopened, "the file does not read back to the values written");
    return 0;
}
