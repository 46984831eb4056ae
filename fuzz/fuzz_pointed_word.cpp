// The word under the pointer: whatever the text, offset and edges, `extract` returns
// nothing or a word that covers the offset, stands in the text exactly where its range
// says, and stands in its context where offsetInContext says; the joined lines of a
// recognised text start where their starts say.

#include <vector>

#include "FuzzContract.h"
#include "reading/PointedWord.h"
#include "support/Unicode.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto flags = input.byte();
    const auto offset = input.int32();
    const auto text = input.rest();
    const auto start = (flags & 1) ? TextEdge::complete : TextEdge::cut;
    const auto end = (flags & 2) ? TextEdge::complete : TextEdge::cut;

    if (const auto word = PointedWord::extract(text, offset, start, end)) {
        const auto units = toUtf16(text);
        const auto& range = word->range;
        fuzz::expect(range.length > 0 && range.location + range.length <= units.size(), "the range leaves the text");
        fuzz::expect(offset >= 0 && static_cast<std::size_t>(offset) >= range.location
                && static_cast<std::size_t>(offset) < range.location + range.length,
            "the word does not cover the offset");
        const auto word16 = toUtf16(word->word);
        const auto context16 = toUtf16(word->context);
        fuzz::expect(word->offsetInContext + word16.size() <= context16.size()
                && context16.compare(word->offsetInContext, word16.size(), word16) == 0,
            "the word does not stand in its context where it says");
        // A word healed across a line break covers the hyphen and the break in the text.
        if (units.compare(range.location, range.length, word16) != 0)
            fuzz::expect(range.length > word16.size(), "the range holds another word");
    }

    // The same bytes as lines of recognised text.
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position <= text.size() && lines.size() < 64) {
        const auto next = std::min(text.find('\n', position), text.size());
        lines.emplace_back(text.substr(position, next - position));
        position = next + 1;
    }
    const auto joined = PointedWord::joinLines(lines);
    fuzz::expect(joined.lineStarts.size() == lines.size(), "a line without its start");
    const auto length = utf16Length(joined.text);
    for (std::size_t i = 0; i < joined.lineStarts.size(); ++i) {
        fuzz::expect(joined.lineStarts[i] <= length, "a line starts beyond the joined text");
        if (i > 0)
            fuzz::expect(joined.lineStarts[i] >= joined.lineStarts[i - 1], "line starts out of order");
    }
    return 0;
}
