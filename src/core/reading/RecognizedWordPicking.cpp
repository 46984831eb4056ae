// One recognition pass of MouseWordReader: which recognised word the pointer is on, the
// sentence around it, or the nearby text to pick from.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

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
constexpr double kPeekedUnits = 6; // characters of the next line read to tell whether a sentence goes on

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

bool isLowercaseLatin(char16_t unit) noexcept
{
    UErrorCode status = U_ZERO_ERROR;
    return u_charType(unit) == U_LOWERCASE_LETTER && uscript_getScript(unit, &status) == USCRIPT_LATIN
        && U_SUCCESS(status);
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

constexpr std::u16string_view kFullWidthMarks = u"，。！？；：";
constexpr std::u16string_view kLatinMarks = u",.!?;:";

// A line's text as it goes into a paragraph: each run of words read with less than the
// column's trust (another script's characters taken for Latin letters) read again alone
// with `rereading`, between half the gaps to the words around it; doubtful when such a run
// stays as first read. Where the text grew or shrank, for offsets behind it.
struct ParagraphLine {
    std::string text;
    bool doubtful = false;
    std::vector<std::pair<std::size_t, std::ptrdiff_t>> shifts; // (end of a run as read, units gained)

    [[nodiscard]] std::size_t shifted(std::size_t offset) const
    {
        auto result = static_cast<std::ptrdiff_t>(offset);
        for (const auto& [end, gained] : shifts) {
            if (end <= offset)
                result += gained;
        }
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(result, 0));
    }
};

// Only the runs that reach into `within` (units of the line as read) count; the others stay
// as read and cast no doubt.
ParagraphLine paragraphLine(RecognizedPage& page, std::size_t line, const RecognizedCandidate& candidate,
    const RecognitionSettings* rereading, Utf16Range within)
{
    ParagraphLine result{candidate.text};
    const auto& words = candidate.words;
    const auto low = [&](std::size_t i) {
        const auto range = words[i].first;
        return words[i].second < kColumnTrust && range.location < within.end() && within.location < range.end();
    };
    bool anyLow = false;
    for (std::size_t i = 0; i < words.size(); ++i)
        anyLow = anyLow || low(i);
    if (!anyLow)
        return result;
    if (!rereading) {
        result.doubtful = true;
        return result;
    }
    const auto units = toUtf16(candidate.text);
    const auto lineBox = page.lineBox(line);
    std::u16string text;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < words.size();) {
        if (!low(i)) {
            ++i;
            continue;
        }
        auto next = i;
        while (next < words.size() && low(next))
            ++next;
        const std::size_t start = words[i].first.location;
        const std::size_t end = words[next - 1].first.end();
        std::optional<RecognizedCandidate> again;
        if (const auto run = candidate.boxFor(Utf16Range{start, end - start})) {
            // Beyond a line's end, half a symbol's width of margin.
            const auto symbols = std::count_if(candidate.symbols.begin(), candidate.symbols.end(),
                [&](const auto& symbol) { return symbol.first.location >= start && symbol.first.end() <= end; });
            const double margin = run->width() / static_cast<double>(std::max<std::ptrdiff_t>(symbols, 1)) / 2;
            double left = run->minX();
            double right = run->maxX();
            if (const auto before = i > 0 ? candidate.boxFor(words[i - 1].first) : std::nullopt)
                left = std::min(left, (before->maxX() + run->minX()) / 2);
            else
                left = std::min(left, run->minX() - margin);
            if (const auto after = next < words.size() ? candidate.boxFor(words[next].first) : std::nullopt)
                right = std::max(right, (run->maxX() + after->minX()) / 2);
            else
                right = std::max(right, run->maxX() + margin);
            const double top = std::min(lineBox.minY(), run->minY());
            const double bottom = std::max(lineBox.maxY(), run->maxY());
            again = page.readAgain(RectF{{left, top}, {right - left, bottom - top}}, *rereading);
        }
        if (!again || again->text.empty() || again->confidence < rereading->trust) {
            result.doubtful = true;
        } else {
            auto read = toUtf16(again->text);
            // The piece stands in a line of Latin text: a mark ending it is the Latin one,
            // which the other script's engine takes for its own full-width mark.
            if (const auto mark = kFullWidthMarks.find(read.back()); mark != std::u16string_view::npos)
                read.back() = kLatinMarks[mark];
            text.append(units, copied, start - copied);
            text += read;
            copied = end;
            result.shifts.emplace_back(
                end, static_cast<std::ptrdiff_t>(read.size()) - static_cast<std::ptrdiff_t>(end - start));
        }
        i = next;
    }
    text.append(units, copied);
    result.text = toUtf8(text);
    return result;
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

    // Only a line within a word's reach can hold the word; a line beyond it and within the
    // nearest line's reach matters only for the choice offered when no word is found, so it
    // is recognised only then. A line farther still is never recognised.
    const auto considerNearest
        = [&](std::size_t line, double lineDistance, const RecognizedCandidate& candidate, bool hasWords) {
              if (hasWords && (!nearest || lineDistance < nearest->distance))
                  nearest = Nearest{line, lineDistance, candidate.confidence};
          };
    for (std::size_t line = 0; line < page.lineCount(); ++line) {
        const auto box = page.lineBox(line);
        const double lineDistance = distance(pointer, box, aspect);
        if (lineDistance > kWordReach)
            continue;
        const auto candidate = page.candidate(line);
        if (!candidate)
            continue;
        const auto text = toUtf16(candidate->text);
        const auto matches = wordMatches(text);
        considerNearest(line, lineDistance, *candidate, !matches.empty());
        if (candidate->confidence < settings.trust)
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
            const auto gathered = paragraph(page, line, match.location, ParagraphExtent::sentence, settings.rereading);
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

    const auto tied = [&] {
        const double first = candidates[0].gap;
        const double second = candidates[1].gap;
        return first == 0 ? second == 0 : second - first < kTieMargin;
    };
    const bool decided = candidates.size() == 1 || (candidates.size() >= 2 && !tied());
    if (!decided) {
        for (std::size_t line = 0; line < page.lineCount(); ++line) {
            const double lineDistance = distance(pointer, page.lineBox(line), aspect);
            if (lineDistance <= kWordReach || lineDistance > kNearestLineReach)
                continue;
            if (const auto candidate = page.candidate(line))
                considerNearest(line, lineDistance, *candidate, !wordMatches(toUtf16(candidate->text)).empty());
        }
    }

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

    if (decided)
        return OCRRead{PointedReading{candidates.front().word}, 1, candidates.front().doubtful};
    if (!nearest)
        return std::nullopt;
    const auto around = paragraph(page, nearest->line, 0, ParagraphExtent::whole, settings.rereading);
    std::string_view note = choiceNote;
    if (candidates.size() >= 2)
        note = betweenWordsNote;
    else if (nearest->confidence < settings.trust)
        note = unsureNote;
    return OCRRead{
        PointedReading{MouseChoice{choiceText(toUtf16(around.text)), std::string{note}}}, nearest->confidence};
}

ParagraphText MouseWordReader::paragraph(RecognizedPage& page, std::size_t pointedLine, std::size_t offset,
    ParagraphExtent extent, const RecognitionSettings* rereading)
{
    const auto pointedBox = page.lineBox(pointedLine);
    const auto pointedCandidate = page.candidate(pointedLine);
    // Measured from the pointed line: judged from the smaller of two lines, a line without
    // descenders (a lower box) fell out of its own paragraph.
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
        [&](std::size_t a, std::size_t b) { return page.lineBox(a).midY() < page.lineBox(b).midY(); });
    const auto at = std::find(column.begin(), column.end(), pointedLine);
    const auto pointedIndex = static_cast<std::ptrdiff_t>(at - column.begin());
    const auto trusted = [&](std::size_t line) {
        const auto candidate = page.candidate(line);
        return candidate && candidate->confidence >= kColumnTrust;
    };
    const auto joins = [&](std::size_t upper, std::size_t lower) {
        const auto upperBox = page.lineBox(upper);
        const auto lowerBox = page.lineBox(lower);
        return lowerBox.minY() - upperBox.maxY() <= 0.85 * std::max(upperBox.height(), lowerBox.height());
    };
    // The walk each way, one line at a time: the next trusted line that joins, at most
    // three; an untrusted line is stepped over, a gap ends the walk. The gap is told by
    // the boxes alone, before the line is recognised: the line beyond a paragraph's end
    // (often a whole one) is never read.
    struct Walk {
        std::vector<std::size_t> lines;
        std::ptrdiff_t next = 0;
        std::ptrdiff_t step = 0;
        std::size_t last = 0;
        bool ended = false;
    };
    Walk up{{}, pointedIndex - 1, -1, pointedLine};
    Walk down{{}, pointedIndex + 1, 1, pointedLine};
    const auto extend = [&](Walk& walk) {
        while (!walk.ended) {
            if (walk.next < 0 || walk.next >= static_cast<std::ptrdiff_t>(column.size()) || walk.lines.size() >= 3) {
                walk.ended = true;
                break;
            }
            const auto line = column[static_cast<std::size_t>(walk.next)];
            walk.next += walk.step;
            if (walk.step < 0 ? !joins(line, walk.last) : !joins(walk.last, line)) {
                walk.ended = true;
                break;
            }
            if (!trusted(line))
                continue;
            walk.lines.push_back(line);
            walk.last = line;
            return true;
        }
        return false;
    };
    const auto taken = [&] {
        std::vector<std::size_t> lines(up.lines.rbegin(), up.lines.rend());
        lines.push_back(pointedLine);
        lines.insert(lines.end(), down.lines.begin(), down.lines.end());
        return lines;
    };
    const auto pointedPosition = [&] { return up.lines.size(); };
    const auto firstTexts = [&] {
        std::vector<std::string> texts;
        for (const auto line : taken())
            texts.push_back(page.candidate(line)->text);
        return PointedWord::joinLines(texts);
    };
    // The lines taken as first read, joined, their marks mended; how many units mending
    // put in.
    std::size_t mendingAdded = 0;
    const auto asRead = [&] {
        const auto lines = firstTexts();
        auto mended = PointedWord::withMendedMarks(lines.text, lines.lineStarts[pointedPosition()] + offset);
        const auto read = toUtf16(lines.text).size();
        const auto written = toUtf16(mended.text).size();
        mendingAdded = written > read ? written - read : 0;
        return ParagraphText{std::move(mended.text), mended.offset};
    };
    // The lines taken with their runs of words below the column's trust read again where
    // they reach into `within` (units of the lines as first read, joined; nothing: all).
    const auto reread = [&](std::optional<Utf16Range> within) {
        const auto lines = taken();
        const auto firstStarts = firstTexts().lineStarts;
        std::vector<std::string> texts;
        bool doubtful = false;
        std::size_t pointedOffset = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto lineRange = Utf16Range{0, std::numeric_limits<std::size_t>::max() / 2};
            if (within) {
                const auto start = std::max(within->location, firstStarts[i]) - firstStarts[i];
                const auto end = std::max(within->end(), firstStarts[i]) - firstStarts[i];
                lineRange = Utf16Range{start, end - start};
            }
            const auto read = paragraphLine(page, lines[i], *page.candidate(lines[i]), rereading, lineRange);
            texts.push_back(read.text);
            doubtful = doubtful || read.doubtful;
            if (i == pointedPosition())
                pointedOffset = read.shifted(offset);
        }
        auto joinedLines = PointedWord::joinLines(texts);
        auto mended
            = PointedWord::withMendedMarks(joinedLines.text, joinedLines.lineStarts[pointedPosition()] + pointedOffset);
        return ParagraphText{std::move(mended.text), mended.offset, doubtful};
    };
    if (extent == ParagraphExtent::whole) {
        while (extend(up)) { }
        while (extend(down)) { }
        return reread(std::nullopt);
    }
    // A stop ending the text may be a misread comma, or the sentence may go on: the first
    // characters of the line below tell, read alone, without recognising that line whole.
    const auto goesOnBelow = [&](const ParagraphText& text, const PointedWord& sentence) {
        const auto units = toUtf16(text.text);
        const auto context = toUtf16(sentence.context);
        if (!rereading || down.ended || down.next >= static_cast<std::ptrdiff_t>(column.size()) || units.empty()
            || units.back() != u'.' || !std::u16string_view{units}.ends_with(context))
            return false;
        const auto line = column[static_cast<std::size_t>(down.next)];
        if (!joins(down.last, line))
            return false;
        const auto box = page.lineBox(line);
        const double unitWidth = pointedBox.width()
            / static_cast<double>(std::max<std::size_t>(toUtf16(pointedCandidate->text).size(), 1));
        const double left = std::max(0.0, box.minX() - unitWidth / 2);
        const double right = std::min(box.maxX(), box.minX() + kPeekedUnits * unitWidth);
        if (right <= left)
            return false;
        const auto start = page.readAgain(RectF{{left, box.minY()}, {right - left, box.height()}}, *rereading);
        if (!start)
            return false;
        const auto first = trimmedSpaces(toUtf16(start->text));
        return !first.empty() && !isSurrogateUnit(first.front()) && isLowercaseLatin(first.front());
    };
    // Only the lines the sentence at `offset` reaches: a side is taken further while the
    // sentence, read with that side counted as cut off, cannot be told whole.
    for (;;) {
        auto text = asRead();
        const auto edge = [](const Walk& walk) { return walk.ended ? TextEdge::complete : TextEdge::cut; };
        const auto told = [&](TextEdge start, TextEdge end) {
            return PointedWord::extract(text.text, static_cast<std::int64_t>(text.offset), start, end);
        };
        if (const auto sentence = told(edge(up), edge(down))) {
            if (goesOnBelow(text, *sentence) && extend(down))
                continue;
            // Only the sentence's own words read badly are read again, and only they cast doubt.
            const auto sentenceStart
                = sentence->range.location - std::min(sentence->offsetInContext, sentence->range.location);
            // Mending may have put spaces in: the range is widened by as many.
            const auto from = sentenceStart - std::min(sentenceStart, mendingAdded);
            const auto to = sentenceStart + toUtf16(sentence->context).size() + mendingAdded;
            return reread(Utf16Range{from, to - from});
        }
        const bool upNeeded = !up.ended && !told(TextEdge::cut, TextEdge::complete);
        const bool downNeeded = !down.ended && !told(TextEdge::complete, TextEdge::cut);
        bool extended = false;
        if (upNeeded || (!downNeeded && !up.ended))
            extended = extend(up) || extended;
        if (downNeeded || (!upNeeded && !down.ended))
            extended = extend(down) || extended;
        if (!extended && up.ended && down.ended)
            return reread(std::nullopt);
    }
}

} // namespace velmora
