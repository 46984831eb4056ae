// The insertion guard and edit learning on any field text: a guard exists only for a
// selection inside a text within the limit, knows its own field as unchanged, and its
// expected paste keeps the text around the selection; a learned word is within the
// length bounds, stands in the current text, replaces words of the text before the edit,
// and the log line agrees with the verdict.

#include <vector>

#include "FuzzContract.h"
#include "insertion/EditLearning.h"
#include "insertion/InsertionGuard.h"
#include "support/Unicode.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const std::int64_t location = input.int32() % 4096;
    const std::int64_t length = input.int32() % 4096;
    const std::string original{input.piece()};
    const std::string pasted{input.piece()};
    const std::string current{input.piece()};
    std::vector<std::string> known;
    for (auto word = input.piece(); !word.empty() && known.size() < 8; word = input.piece())
        known.emplace_back(word);

    const auto units = static_cast<std::int64_t>(utf16Length(original));
    const auto characters
        = [](const std::string& text) { return static_cast<std::int64_t>(codePointCount(toUtf16(text))); };
    const auto count = characters(original);
    if (const auto guard = InsertionGuard::make(original, location, length)) {
        fuzz::expect(
            location >= 0 && length >= 0 && location + length <= count, "a guard for a selection outside its text");
        fuzz::expect(units <= InsertionGuard::kMaxUtf16Length, "a guard for a text over the limit");
        fuzz::expect(guard->isUnchanged(original, location, length), "a guard does not know its own field");
        fuzz::expect(!guard->isUnchanged(original, location + 1, length), "a moved cursor reads as unchanged");
        const auto expected = guard->inserting(pasted);
        fuzz::expect(isValidUtf8(expected), "the expected paste is malformed UTF-8");
        fuzz::expect(characters(expected) == count - length + characters(pasted),
            "the expected paste is not the text with its selection replaced");
        fuzz::expect(*guard == *guard, "a guard differs from itself");
    } else {
        fuzz::expect(location < 0 || length < 0 || location + length > count || units > InsertionGuard::kMaxUtf16Length,
            "no guard for a selection inside its text");
    }

    const auto inserted = Utf16Range{static_cast<std::size_t>(location < 0 ? -location : location) % 512,
        static_cast<std::size_t>(length < 0 ? -length : length) % 512};
    const auto learned = EditLearning::learn(original, current, inserted, known);
    const auto reason = EditLearning::reason(original, current, inserted, known);
    fuzz::expect(learned.has_value() == (reason == "learned"), "the log line disagrees with the verdict");
    if (learned) {
        const auto characters = graphemeCount(learned->word);
        fuzz::expect(characters >= EditLearning::kMinWordCharacters && characters <= EditLearning::kMaxWordCharacters,
            "a learned word outside the length bounds");
        // Texts as read: bytes that are not UTF-8 read as U+FFFD, which no learned word holds.
        fuzz::expect(toUtf8(toUtf16(current)).find(learned->word) != std::string::npos,
            "a learned word that is not in the current text");
        fuzz::expect(learned->word.find("\uFFFD") == std::string::npos, "a learned word holds malformed bytes");
        fuzz::expect(
            !learned->replaced.empty() && toUtf8(toUtf16(original)).find(learned->replaced) != std::string::npos,
            "a replaced word that is not in the text before the edit");
        fuzz::expect(
            graphemeCount(learned->replaced) <= EditLearning::kMaxSpanCharacters, "a replaced span over the bound");
    }
    return 0;
}
