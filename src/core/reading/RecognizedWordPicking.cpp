// One recognition pass of MouseWordReader: which recognised word the pointer is on, the
// sentence around it, or the nearby text to pick from.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "reading/MouseWordReader.h"
#include "reading/PointedWord.h"
#include "reading/WordMatches.h"
#include "support/Log.h"

namespace velmora {

namespace {

constexpr double kLeastHeight = 0.001;
constexpr double kNearestLineReach = 1.2; // line heights
constexpr double kWordReach = 0.35; // line and word heights
constexpr double kTieMargin = 0.12;
constexpr double kColumnTrust = 0.7;
constexpr std::size_t kChoiceLength = 300;

// In heights of `box`; horizontal distances measured in image heights.
double distance(PointF pointer, const RectF& box, double aspect)
{
    const double dx = std::max({box.minX() - pointer.x, pointer.x - box.maxX(), 0.0}) * aspect;
    const double dy = std::max({box.minY() - pointer.y, pointer.y - box.maxY(), 0.0});
    return std::hypot(dx, dy) / std::max(box.height(), kLeastHeight);
}

// Space separators and tabs; line breaks are not trimmed here.
bool isSpaceUnit(char16_t unit) noexcept
{
    return !isSurrogateUnit(unit) && (unit == u'\t' || (isWhiteSpace(unit) && !isLineBreak(unit)));
}

std::u16string trimmedSpaces(std::u16string_view text, std::size_t* removedFront = nullptr)
{
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && isSpaceUnit(text[start]))
        ++start;
    while (end > start && isSpaceUnit(text[end - 1]))
        --end;
    if (removedFront)
        *removedFront = start;
    return std::u16string{text.substr(start, end - start)};
}

std::vector<std::u16string> tokens(std::u16string_view text)
{
    std::vector<std::u16string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto space = text.find(u' ', start);
        const auto end = space == std::u16string_view::npos ? text.size() : space;
        if (end > start)
            result.emplace_back(text.substr(start, end - start));
        if (space == std::u16string_view::npos)
            break;
        start = space + 1;
    }
    return result;
}

std::string formatted(const char* format, double a, double b = 0, double c = 0, double d = 0)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
    return buffer;
}

// The match with the marks around it up to the next space or letter ("council," or
// "“Stay”"): punctuation belongs to the word it touches, so a pointer on a comma is on
// that word, not on the nearest letters of the next one.
Utf16Range withItsPunctuation(std::u16string_view text, Utf16Range match)
{
    const auto isMark = [&](std::size_t i) {
        const char16_t unit = text[i];
        return !isSurrogateUnit(unit) && !isWhiteSpace(unit) && !isLetter(unit);
    };
    std::size_t start = match.location;
    while (start > 0 && isMark(start - 1))
        --start;
    std::size_t end = match.end();
    while (end < text.size() && isMark(end))
        ++end;
    return Utf16Range{start, end - start};
}

struct Candidate {
    double gap = 0;
    MouseWord word;
    bool doubtful = false;
};

// The choice text: whole when short; else cut at the last space (or surrogate) within the
// first 300 units, never inside a surrogate pair.
std::string choiceText(std::u16string_view paragraph)
{
    if (paragraph.size() <= kChoiceLength)
        return toUtf8(trimmedSpaces(paragraph));
    std::size_t cut = 1;
    for (std::size_t i = kChoiceLength; i >= 1; --i) {
        if (isSpaceUnit(paragraph[i]) || isSurrogateUnit(paragraph[i])) {
            cut = i;
            break;
        }
    }
    if (isLowSurrogateUnit(paragraph[cut]) && isHighSurrogateUnit(paragraph[cut - 1]))
        cut = cut - 1 > 0 ? cut - 1 : cut + 1; // the whole pair goes, or stays when it is all there is
    else if (cut == 1 && isHighSurrogateUnit(paragraph[0]) && isLowSurrogateUnit(paragraph[1]))
        cut = 2;
    return toUtf8(trimmedSpaces(paragraph.substr(0, cut)));
}

} // namespace

std::optional<OCRRead> MouseWordReader::recognitionPass(
    TextRecognizer& recognizer, const Image& image, PointF pointer, const RecognitionSettings& settings)
{
    const auto languages = settings.languages.empty() ? std::string{} : settings.languages.front();
    logHop(LogCategory::lookup, "Hop recognition pass started " + languages);
    const auto page = recognizer.analyse(image, settings);
    const auto ink = BorderInk::of(image);
    const double aspect = image.height > 0 ? static_cast<double>(image.width) / image.height : 1;
    auto picked = pickWord(*page, ink, aspect, pointer, settings);
    logHop(LogCategory::lookup, "Hop recognition pass ended " + languages);
    return picked;
}

std::optional<OCRRead> MouseWordReader::pickWord(
    RecognizedPage& page, const BorderInk& ink, double aspect, PointF pointer, const RecognitionSettings& settings)
{
    struct Nearest {
        std::size_t line = 0;
        double distance = 0;
        double confidence = 0;
    };
    std::optional<Nearest> nearest;
    std::vector<Candidate> candidates;

    for (std::size_t line = 0; line < page.lineCount(); ++line) {
        const auto box = page.lineBox(line);
        const double lineDistance = distance(pointer, box, aspect);
        // A line this far can neither be the nearest line nor hold a word: its text is
        // never needed, so it is never recognised.
        if (lineDistance > kNearestLineReach)
            continue;
        const auto candidate = page.candidate(line);
        if (!candidate)
            continue;
        const auto text = toUtf16(candidate->text);
        const auto matches = wordMatches(text);
        if (!matches.empty() && (!nearest || lineDistance < nearest->distance))
            nearest = Nearest{line, lineDistance, candidate->confidence};
        if (candidate->confidence < settings.trust || lineDistance > kWordReach)
            continue;
        const auto lineTokens = tokens(text);
        const int rightInk = ink.inkedRows(ink.right, box);
        const int leftInk = ink.inkedRows(ink.left, box);
        for (const auto& match : matches) {
            // A word read with little confidence in a trusted line is most often another
            // script's characters taken for Latin letters (a Chinese word read as "i").
            if (const auto own = candidate->wordConfidence(match); own && *own < settings.trust)
                continue;
            const auto wordBox = candidate->boxFor(withItsPunctuation(text, match));
            if (!wordBox)
                continue;
            const double gap = distance(pointer, *wordBox, aspect);
            if (gap > kWordReach || ink.cut(*wordBox))
                continue;
            const auto gathered = paragraph(page, line, match.location);
            const auto pointed = PointedWord::extract(
                gathered.text, static_cast<std::int64_t>(gathered.offset), TextEdge::complete, TextEdge::complete);
            if (!pointed)
                continue;
            auto sentence = toUtf16(pointed->context);
            auto offset = static_cast<std::int64_t>(pointed->offsetInContext);
            // A token at an inked edge may run on beyond the capture: leave it out.
            if (rightInk >= 2 && !lineTokens.empty()) {
                const auto& last = lineTokens.back();
                if (sentence != last && sentence.ends_with(last))
                    sentence = trimmedSpaces(std::u16string_view{sentence}.substr(0, sentence.size() - last.size()));
            }
            if (leftInk >= 2 && !lineTokens.empty()) {
                const auto& first = lineTokens.front();
                if (sentence != first && sentence.starts_with(first)) {
                    std::size_t trimmed = 0;
                    sentence = trimmedSpaces(std::u16string_view{sentence}.substr(first.size()), &trimmed);
                    offset -= static_cast<std::int64_t>(first.size() + trimmed);
                }
            }
            // The trims may have cut into the word itself: keep it only where it still stands.
            const auto word = toUtf16(pointed->word);
            if (offset < 0 || static_cast<std::size_t>(offset) + word.size() > sentence.size()
                || std::u16string_view{sentence}.substr(static_cast<std::size_t>(offset), word.size()) != word)
                continue;
            const bool ended
                = !sentence.empty() && (sentence.back() == u'.' || sentence.back() == u'!' || sentence.back() == u'?');
            candidates.push_back(Candidate{gap,
                MouseWord{pointed->word, toUtf8(sentence),
                    std::string{ended ? pictureSource : pictureVisibleContextSource}, offset},
                gathered.doubtful});
        }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.gap < b.gap; });

    std::string nearestText = "none";
    if (nearest) {
        const auto box = page.lineBox(nearest->line);
        nearestText = formatted("%.3f,%.3f %.3fx%.3f", box.minX(), box.minY(), box.width(), box.height())
            + formatted(" dist %.2f", nearest->distance) + formatted(" conf %.2f", nearest->confidence);
    }
    logDefault(LogCategory::lookup,
        "OCR " + (settings.languages.empty() ? std::string{} : settings.languages.front()) + ": pointer "
            + formatted("%.3f,%.3f", pointer.x, pointer.y) + ", " + std::to_string(page.lineCount())
            + " lines, nearest " + nearestText + ", words near pointer " + std::to_string(candidates.size())
            + ", best gap " + formatted("%.2f", candidates.empty() ? -1.0 : candidates.front().gap));

    const auto tied = [&] {
        const double first = candidates[0].gap;
        const double second = candidates[1].gap;
        return first == 0 ? second == 0 : second - first < kTieMargin;
    };
    if (candidates.size() == 1 || (candidates.size() >= 2 && !tied()))
        return OCRRead{PointedReading{candidates.front().word}, 1, candidates.front().doubtful};
    if (!nearest)
        return std::nullopt;
    const auto around = paragraph(page, nearest->line, 0);
    std::string_view note = choiceNote;
    if (candidates.size() >= 2)
        note = betweenWordsNote;
    else if (nearest->confidence < settings.trust)
        note = unsureNote;
    return OCRRead{
        PointedReading{MouseChoice{choiceText(toUtf16(around.text)), std::string{note}}}, nearest->confidence};
}

ParagraphText MouseWordReader::paragraph(RecognizedPage& page, std::size_t pointedLine, std::size_t offset)
{
    const auto pointedBox = page.lineBox(pointedLine);
    const auto pointedCandidate = page.candidate(pointedLine);
    const auto belongs = [&](const RectF& box) {
        const double overlap = std::min(box.maxX(), pointedBox.maxX()) - std::max(box.minX(), pointedBox.minX());
        return std::abs(box.minX() - pointedBox.minX()) <= std::max(2 * pointedBox.height(), 0.035)
            && overlap >= 0.65 * std::min(box.width(), pointedBox.width())
            && std::abs(box.height() - pointedBox.height()) <= 0.35 * pointedBox.height();
    };
    if (!pointedCandidate || pointedCandidate->confidence < kColumnTrust)
        return ParagraphText{pointedCandidate ? pointedCandidate->text : std::string{}, offset};

    // The column by geometry, top first; a line's confidence is asked only when the walk
    // reaches it, which keeps the lines beyond the paragraph unrecognised.
    std::vector<std::size_t> column;
    for (std::size_t line = 0; line < page.lineCount(); ++line) {
        if (belongs(page.lineBox(line)))
            column.push_back(line);
    }
    std::stable_sort(column.begin(), column.end(),
        [&](std::size_t a, std::size_t b) { return page.lineBox(a).midY() > page.lineBox(b).midY(); });
    const auto at = std::find(column.begin(), column.end(), pointedLine);
    const auto pointedIndex = static_cast<std::ptrdiff_t>(at - column.begin());
    const auto trusted = [&](std::size_t line) {
        const auto candidate = page.candidate(line);
        return candidate && candidate->confidence >= kColumnTrust;
    };
    const auto joins = [&](std::size_t upper, std::size_t lower) {
        const auto upperBox = page.lineBox(upper);
        const auto lowerBox = page.lineBox(lower);
        return upperBox.minY() - lowerBox.maxY() <= 0.85 * std::max(upperBox.height(), lowerBox.height());
    };
    std::vector<std::size_t> above;
    std::size_t lower = pointedLine;
    for (auto i = pointedIndex - 1; i >= 0 && above.size() < 3; --i) {
        const auto line = column[static_cast<std::size_t>(i)];
        if (!trusted(line))
            continue;
        if (!joins(line, lower))
            break;
        above.push_back(line);
        lower = line;
    }
    std::vector<std::size_t> below;
    std::size_t upper = pointedLine;
    for (auto i = pointedIndex + 1; i < static_cast<std::ptrdiff_t>(column.size()) && below.size() < 3; ++i) {
        const auto line = column[static_cast<std::size_t>(i)];
        if (!trusted(line))
            continue;
        if (!joins(upper, line))
            break;
        below.push_back(line);
        upper = line;
    }
    std::vector<std::string> texts;
    bool doubtful = false;
    const auto take = [&](const RecognizedCandidate& candidate) {
        texts.push_back(candidate.text);
        doubtful = doubtful || std::any_of(candidate.words.begin(), candidate.words.end(), [](const auto& word) {
            return word.second < kColumnTrust;
        });
    };
    for (auto line = above.rbegin(); line != above.rend(); ++line)
        take(*page.candidate(*line));
    const std::size_t pointedPosition = texts.size();
    take(*pointedCandidate);
    for (const auto line : below)
        take(*page.candidate(line));
    auto joined = PointedWord::joinLines(texts);
    return ParagraphText{std::move(joined.text), joined.lineStarts[pointedPosition] + offset, doubtful};
}

} // namespace velmora
