/*
 * Checks the text that passes between the page and the program in both directions. Text from the
 * page is made fit for one log line: control and direction characters become visible escapes,
 * broken UTF-8 is replaced and the length is limited. The scripts sent to the page must be exact,
 * compact JavaScript calls, whatever the text, the number or the process locale.
 */
#include "app/bridge/PageText.h"

#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::bridge {
namespace {

struct LogCase {
    const char* name;
    std::string text;
    std::string logged;
};

// The instances are registered as "Texts/LogText", so the plain TEST(LogText, ...) below forms a
// suite of its own.
class LogText : public ::testing::TestWithParam<LogCase> { };

TEST_P(LogText, EscapesWhatCouldForgeOrReorderALine)
{
    EXPECT_EQ(logSafePageText(GetParam().text), GetParam().logged) << GetParam().name;
}

// A hex escape in a literal takes in every hex digit after it, so a new case must not put a letter
// from a to f right behind one. The NUL case gives its length, 3, because the text would otherwise
// end after "a".
INSTANTIATE_TEST_SUITE_P(Texts, LogText,
    ::testing::Values(LogCase{"plain", "click on button", "click on button"},
        LogCase{"chinese", "\xE5\xA2\xA8\xE5\xB7\x9D", "\xE5\xA2\xA8\xE5\xB7\x9D"},
        LogCase{"new line", "a\nfake line", "a\\u{000A}fake line"},
        LogCase{"carriage return and tab", "a\r\tb", "a\\u{000D}\\u{0009}b"},
        LogCase{"escape and delete", "\x1B[31m\x7F", "\\u{001B}[31m\\u{007F}"},
        LogCase{"C1 control", "a\xC2\x85z", "a\\u{0085}z"},
        LogCase{"line separators", "a\xE2\x80\xA8z\xE2\x80\xA9", "a\\u{2028}z\\u{2029}"},
        LogCase{"bidi override", "\xE2\x80\xAEtxt.exe", "\\u{202E}txt.exe"},
        LogCase{"bidi isolates and marks", "\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C",
            "\\u{2066}\\u{2069}\\u{200F}\\u{061C}"},
        LogCase{"backslash cannot fake an escape", "\\u{000A}", "\\\\u{000A}"},
        LogCase{"invalid UTF-8", "a\xFF\xC3z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        LogCase{"NUL", std::string("a\0b", 3), "a\\u{0000}b"}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores here, and names must differ:
        // "invalid UTF-8" becomes invalid_UTF_8.
        std::string name = info.param.name;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(LogText, IsCutAt256BytesOnABoundary)
{
    EXPECT_EQ(logSafePageText(std::string(300, 'x')), std::string(256, 'x'));
    // 86 three-byte characters are 258 bytes: 85 fit.
    std::string chinese;
    for (int i = 0; i < 86; ++i)
        chinese += "\xE5\xA2\xA8";
    EXPECT_EQ(logSafePageText(chinese).size(), 255u);
    // An escape is never cut in half.
    const auto escaped = logSafePageText(std::string(250, 'x') + "\n");
    EXPECT_EQ(escaped, std::string(250, 'x'));
}

TEST(PushScripts, StateIsCompactJsonAndNeverThrowsOnBrokenText)
{
    // A plain json object sorts its keys, so "level" comes first in the script. By default dump()
    // throws on the byte FF.
    const nlohmann::json state = {{"revision", 3}, {"word", "a\xFFz"}, {"level", 0.5}};
    std::string script;
    ASSERT_NO_THROW(script = stateScript(state));
    EXPECT_EQ(script, "window.velmoraReceive({\"level\":0.5,\"revision\":3,\"word\":\"a\xEF\xBF\xBDz\"})");
}

TEST(PushScripts, LevelIsClampedAndWrittenAsANumber)
{
    EXPECT_EQ(levelScript(0.25), "window.velmoraLevel && window.velmoraLevel(0.25)");
    EXPECT_EQ(levelScript(1.5), "window.velmoraLevel && window.velmoraLevel(1)");
    EXPECT_EQ(levelScript(-2), "window.velmoraLevel && window.velmoraLevel(0)");
    // NaN compares false with both limits, so a clamp alone would let it through.
    EXPECT_EQ(levelScript(std::nan("")), "window.velmoraLevel && window.velmoraLevel(0)");
}

TEST(PushScripts, RecordingChangesAreCompactJsonAndNeverThrowOnBrokenText)
{
    // An ordered_json keeps the keys as written, here "original" before "seconds".
    const nlohmann::ordered_json changes = {{"original", "半句\xFF"}, {"seconds", 12}};
    std::string script;
    ASSERT_NO_THROW(script = recordingScript(changes));
    EXPECT_EQ(script,
        "window.velmoraRecording && window.velmoraRecording({\"original\":\"半句\xEF\xBF\xBD\",\"seconds\":12})");
}

// GTK sets the user's locale at start; with a decimal comma printf writes "0,5", which
// would turn the call into two arguments.
TEST(PushScripts, ScriptsAreTheSameUnderADecimalCommaLocale)
{
    testing::TempDirectory locales;
    // Builds the locale in a temporary folder, so the test does not depend on what the machine has
    // installed. LOCPATH must point there before setlocale looks it up.
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef failed";
    testing::ScopedEnvironment path("LOCPATH", locales.path().string());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%g", 0.5);
    const auto level = levelScript(0.5);
    const auto state = stateScript(nlohmann::json{{"x", 0.5}});
    // The locale belongs to the whole process, so it is put back before the checks, which may
    // leave the test early.
    std::setlocale(LC_ALL, "C");
    ASSERT_STREQ(printed, "0,5") << "the locale is not in effect";
    EXPECT_EQ(level, "window.velmoraLevel && window.velmoraLevel(0.5)");
    EXPECT_EQ(state, "window.velmoraReceive({\"x\":0.5})");
}

} // namespace
} // namespace velmora::bridge
