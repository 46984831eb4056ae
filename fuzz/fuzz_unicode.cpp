// The Unicode helpers on any bytes: malformed input becomes U+FFFD and never crashes;
// valid UTF-8 survives the UTF-16 round trip; the grapheme counts, boundaries, limits
// and slices agree with each other; trimming and NFC are idempotent and keep the text
// canonically equal; every helper's output is well-formed UTF-8.

#include "FuzzContract.h"
#include "support/Unicode.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto limit = static_cast<std::size_t>(input.byte());
    const auto text = input.rest();

    const auto units = toUtf16(text);
    const auto back = toUtf8(units);
    fuzz::expect(isValidUtf8(back), "the UTF-16 round trip gave malformed UTF-8");
    fuzz::expect(utf16Length(text) == units.size(), "utf16Length disagrees with toUtf16");
    if (isValidUtf8(text))
        fuzz::expect(back == text, "valid UTF-8 did not survive the UTF-16 round trip");

    const auto count = graphemeCount(text);
    const auto boundaries = graphemeBoundaries(units);
    fuzz::expect(boundaries.size() == count + 1, "graphemeCount disagrees with graphemeBoundaries");
    fuzz::expect(boundaries.front() == 0 && boundaries.back() == units.size(), "the boundaries do not span the text");
    for (std::size_t i = 1; i < boundaries.size(); ++i)
        fuzz::expect(boundaries[i] > boundaries[i - 1], "the boundaries are not increasing");
    fuzz::expect(
        hasMoreGraphemesThan(units, limit) == (count > limit), "hasMoreGraphemesThan disagrees with the count");

    const auto prefix = graphemePrefix(text, limit);
    fuzz::expect(isValidUtf8(prefix), "a grapheme slice is malformed UTF-8");
    fuzz::expect(graphemeCount(prefix) == std::min(count, limit) || !isValidUtf8(text),
        "a grapheme prefix holds another number of characters");

    const auto trimmed = trimWhiteSpace(text);
    fuzz::expect(trimWhiteSpace(trimmed) == trimmed, "trimming is not idempotent");
    const auto normal = nfcNormalized(text);
    fuzz::expect(isValidUtf8(normal), "NFC gave malformed UTF-8");
    fuzz::expect(nfcNormalized(normal) == normal, "NFC is not idempotent");
    if (isValidUtf8(text))
        fuzz::expect(canonicallyEqual(text, normal), "NFC changed the text's meaning");

    fuzz::expect(isValidUtf8(lowercased(text)) && isValidUtf8(uppercased(text)), "case mapping gave malformed UTF-8");
    fuzz::expect(
        isValidUtf8(latinToAscii(text)) && isValidUtf8(fullwidthToHalfwidth(text)), "a transform gave malformed UTF-8");
    if (text.size() <= 256)
        fuzz::expect(isValidUtf8(hanToLatin(text)), "the Han-Latin transform gave malformed UTF-8");
    return 0;
}
