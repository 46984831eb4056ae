/*
 * Links a range of a line's text to the picture and to a confidence, by linear scans in UTF-16
 * units.
 */
#include "reading/TextRecognizer.h"

namespace velmora {

std::optional<RectF> RecognizedCandidate::boxFor(Utf16Range range) const
{
    std::optional<RectF> box;
    for (const auto& [units, symbolBox] : symbols) {
        // Ranges are half-open, so units 0 to 3 and 3 to 5 only touch and do not overlap.
        const bool overlaps = units.location < range.end() && range.location < units.end();
        if (!overlaps)
            continue;
        box = box ? box->united(symbolBox) : symbolBox;
    }
    return box;
}

std::optional<double> RecognizedCandidate::wordConfidence(Utf16Range range) const
{
    for (const auto& [units, confidence] : words) {
        if (units.location <= range.location && range.end() <= units.end())
            return confidence;
    }
    return std::nullopt;
}

} // namespace velmora
