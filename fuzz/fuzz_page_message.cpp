// The page's messages as the host's guard sees them: a message is taken only while the
// view shows a page address, only up to the size limit, and only as a JSON object with a
// string "action"; everything else is dropped with one log line. The page address itself never names a
// file outside the page folder. A taken message's arguments then read as the actions
// read them: a value of the asked type or nothing, within its bounds and never cast; and
// any page text put in a log line is one safe line.

#include <cmath>
#include <memory>

#include "FuzzContract.h"
#include "PageArguments.h"
#include "PageText.h"
#include "support/Log.h"
#include "support/Unicode.h"
#include "system/PageAddress.h"
#include "system/PageMessageGuard.h"

using namespace velmora;

namespace {

// What no log line may carry raw: control characters, line and paragraph separators and
// the bidirectional controls, which would forge or reorder lines.
bool isUnsafeInLogLine(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f || c == 0x061c;
}

void checkLogLine(std::string_view text)
{
    const auto line = bridge::logSafePageText(text);
    fuzz::expect(line.size() <= bridge::kLogTextLimit, "a log line over its limit");
    fuzz::expect(isValidUtf8(line), "a log line that is not UTF-8");
    const auto units = toUtf16(line);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size())
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        fuzz::expect(!isUnsafeInLogLine(c), "a log line carries a control character");
    }
    if (isValidUtf8(text) && text.find_first_of("\\") == std::string_view::npos
        && text.size() <= bridge::kLogTextLimit) {
        bool plain = true;
        for (const auto c : toUtf16(text))
            plain = plain && !isUnsafeInLogLine(c) && !(c >= 0xd800 && c < 0xe000);
        if (plain)
            fuzz::expect(line == text, "plain text changed on its way to a log line");
    }
}

void readArguments(const nlohmann::json& message, std::size_t maxCharacters)
{
    for (const auto& [key, value] : message.items()) {
        if (const auto text = bridge::stringArgument(message, key, maxCharacters)) {
            fuzz::expect(
                value.is_string() && *text == value.get<std::string>(), "a string argument read another value");
            fuzz::expect(graphemeCount(*text) <= maxCharacters, "a string argument over its length");
        } else {
            fuzz::expect(!value.is_string() || graphemeCount(value.get<std::string>()) > maxCharacters,
                "a string argument within its length read as missing");
        }
        if (const auto number = bridge::intArgument(message, key)) {
            fuzz::expect(value.is_number(), "an integer argument read from something else");
            if (value.is_number_float())
                fuzz::expect(
                    static_cast<double>(*number) == value.get<double>(), "a fraction or a cast integer argument");
            else if (value.is_number_unsigned())
                fuzz::expect(static_cast<std::uint64_t>(*number) == value.get<std::uint64_t>(),
                    "an integer argument read another value");
            else
                fuzz::expect(*number == value.get<std::int64_t>(), "an integer argument read another value");
        }
        if (const auto number = bridge::doubleArgument(message, key))
            fuzz::expect(value.is_number() && std::isfinite(*number), "a number argument that is not a finite number");
        if (const auto flag = bridge::boolArgument(message, key))
            fuzz::expect(value.is_boolean() && *flag == value.get<bool>(), "a Bool argument read from something else");
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            checkLogLine(text);
            if (const auto description = bridge::feedbackDescription(text)) {
                const auto length = graphemeCount(*description);
                fuzz::expect(length >= 5 && length <= 500, "a feedback text outside 5 to 500 characters");
                fuzz::expect(trimWhiteSpace(*description) == *description, "a feedback text left untrimmed");
            }
        }
    }
}

// Counts the log lines instead of sending them to the journal.
class LineCounter final : public LogSink {
public:
    void write(const LogRecord&) override { ++lines; }
    int lines = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto log = [] {
        auto counter = std::make_shared<LineCounter>();
        setLogSink(counter);
        return counter;
    }();
    fuzz::Input input{data, size};
    const auto selector = input.byte();
    // Most runs use the real entry address, so the fuzzer spends its effort on the body.
    const std::string uri = selector % 4 == 0 ? std::string{input.piece()} : pageEntryUri(selector % 2 == 1);
    const auto body = input.rest();
    const auto maxCharacters = static_cast<std::size_t>(selector >> 2); // a string argument's bound

    const auto file = pageFilePath(uri);
    if (file) {
        fuzz::expect(!file->empty() && !file->starts_with('/'), "a page address names the folder or an absolute path");
        std::size_t start = 0;
        while (start <= file->size()) {
            const auto end = std::min(file->find('/', start), file->size());
            const auto segment = std::string_view{*file}.substr(start, end - start);
            fuzz::expect(segment != "..", "a page address climbs out of the page folder");
            fuzz::expect(segment.find('\0') == std::string_view::npos && segment.find('\\') == std::string_view::npos,
                "a page address holds a NUL or a backslash");
            start = end + 1;
        }
    }

    const auto linesBefore = log->lines;
    const auto message = acceptPageMessage(uri, body);
    fuzz::expect(log->lines - linesBefore == (message ? 0 : 1), "a dropped message did not leave exactly one line");
    if (!message)
        return 0;
    fuzz::expect(file.has_value(), "a message was taken from a view that shows no page address");
    fuzz::expect(body.size() <= kPageMessageLimit, "a message over the limit was taken");
    fuzz::expect(message->is_object(), "a message that is not an object was taken");
    const auto action = message->find("action");
    fuzz::expect(action != message->end() && action->is_string(), "a message without a string action was taken");

    readArguments(*message, maxCharacters);
    const auto script = bridge::stateScript(*message);
    fuzz::expect(isValidUtf8(script), "a state script that is not UTF-8");
    return 0;
}
