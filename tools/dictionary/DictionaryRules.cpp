/*
 * Turns raw dictionary columns into the values to be stored: a search key, a cleaned phonetic
 * transcription, a short meaning, the lemma and inflected forms, and a frequency rank. Text rules
 * decode UTF-8 to code points first, so that trimming, lengths and replacements work on whole
 * characters, and encode the outcome again. headword() is also applied to lemmas and forms, which
 * keeps them comparable with the keys. The functions share no state and can be called in any
 * order.
 */
#include "DictionaryRules.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmora::DictionaryRules {
namespace {

constexpr std::size_t kMeaningSenses = 3;
constexpr std::size_t kMeaningSoftLimit = 60; // characters; the first sense is kept whole

bool isWhiteSpaceOrNewline(char32_t c)
{
    // The control characters from tab to carriage return and U+0085 are listed by hand because
    // they are not in the Unicode separator categories that the mask covers.
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

// Malformed UTF-8 reads as U+FFFD, which no rule accepts.
std::u32string toUtf32(std::string_view utf8)
{
    std::u32string result;
    result.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t index = 0; index < length;) {
        UChar32 c = 0;
        // The macro moves index past the bytes it has read, which is why the loop header has no
        // step.
        U8_NEXT_OR_FFFD(bytes, index, length, c);
        result.push_back(static_cast<char32_t>(c));
    }
    return result;
}

std::string toUtf8(std::u32string_view text)
{
    std::string result;
    result.reserve(text.size() * 2);
    for (const char32_t c : text) {
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        // This macro checks neither the room left nor the value. The buffer holds the longest
        // sequence for one code point, and the text passed in was decoded by toUtf32.
        U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
        result.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return result;
}

// Returns a view into the caller's text, which has to outlive it.
std::u32string_view trimmed(std::u32string_view text)
{
    while (!text.empty() && isWhiteSpaceOrNewline(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpaceOrNewline(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trimmedAscii(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

void replaceAll(std::u32string& text, std::u32string_view from, std::u32string_view to)
{
    // The search goes on behind the inserted text, so a replacement is never replaced again.
    for (auto at = text.find(from); at != std::u32string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

constexpr std::u32string_view kVowels = U"aeiouæɑɒɔəɜɪʊʌɚɝ";
constexpr std::u32string_view kAllowed = U"abdefhijklmnoprstuvwzæɑɒɔəɜɪʊʌʃʒθðŋɡːˈˌ()ɚɝ ";

// A caret is a damaged ɡ; the Cyrillic schwa, the epsilons, the plain g, the colon and the
// straight or acute stress marks are older notation for IPA letters.
char32_t ipaFor(char32_t c)
{
    constexpr std::pair<char32_t, char32_t> kReplacements[] = {{U'^', U'ɡ'}, {U'ә', U'ə'}, {U'є', U'e'}, {U'ε', U'e'},
        {U'ɛ', U'e'}, {U'g', U'ɡ'}, {U':', U'ː'}, {U'\'', U'ˈ'}, {U'ˊ', U'ˈ'}, {U'；', U';'}};
    for (const auto& [from, to] : kReplacements) {
        if (c == from)
            return to;
    }
    return c;
}

bool isIn(std::u32string_view set, char32_t c)
{
    return set.find(c) != std::u32string_view::npos;
}

// Where the first variant ends: "ˈriəlaiz,ˈriː-" and "bɔnɔˈmiː; (?@) bɔnəˈmiː" hold two.
std::size_t firstVariantEnd(std::u32string_view text)
{
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char32_t c = text[index];
        const char32_t next = index + 1 < text.size() ? text[index + 1] : U'\0';
        if (c == U';')
            return index;
        if ((c == U',' || c == U'.') && next == U' ')
            return index;
        if (c == U' ' && (next == U'(' || next == U'/'))
            return index;
        // A comma or full stop without a space ends the variant only before a stress mark, a comma
        // or a hyphen: "ˈriəlaiz,ˈriː-" is cut at index 8. Others stay and are read as a stress
        // mark by phonetic().
        if ((c == U',' || c == U'.') && index > 0 && (next == U'ˈ' || next == U',' || next == U'-'))
            return index;
    }
    return text.size();
}

bool isValidPhonetic(std::u32string_view text)
{
    // One character outside the allowed set rejects the whole transcription, so whatever the
    // replacements did not cover, U+FFFD included, leads to no phonetic instead of a broken one.
    return !text.empty() && text.front() != U'-' && text.back() != U'-'
        && std::any_of(text.begin(), text.end(), [](char32_t c) { return isIn(kVowels, c); })
        && std::all_of(text.begin(), text.end(), [](char32_t c) { return isIn(kAllowed, c); });
}

std::vector<std::string_view> exchangeItems(std::string_view exchange)
{
    // The items are views into the argument. An empty text gives no items, and a slash at the very
    // end adds no empty one.
    std::vector<std::string_view> items;
    while (!exchange.empty()) {
        const auto slash = exchange.find('/');
        items.push_back(exchange.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        exchange.remove_prefix(slash + 1);
    }
    return items;
}

} // namespace

std::string headword(std::string_view word)
{
    const bool ascii
        = std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Plain ASCII is handled without ICU. Other words are trimmed by the Unicode rules and lowered
    // with the root locale, so the key does not depend on the machine's language.
    if (ascii) {
        std::string key{trimmedAscii(word)};
        std::transform(key.begin(), key.end(), key.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return key;
    }
    const auto points = toUtf32(word);
    const auto kept = trimmed(points);
    auto text = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(kept.data()), static_cast<int32_t>(kept.size()));
    text.toLower(icu::Locale::getRoot());
    std::string key;
    text.toUTF8String(key);
    return key;
}

std::optional<std::string> phonetic(std::string_view ecdict)
{
    std::u32string source = toUtf32(ecdict);
    // The variant rules and the allowed set know only the plain space, so no-break spaces are
    // changed before anything else.
    std::replace(source.begin(), source.end(), U'\u00A0', U' ');
    std::u32string text{trimmed(source)};
    // Without the length test a lone "/" would count as both the opening and the closing mark.
    if (text.size() >= 2
        && ((text.front() == U'[' && text.back() == U']') || (text.front() == U'/' && text.back() == U'/')))
        text = std::u32string{trimmed(std::u32string_view{text}.substr(1, text.size() - 2))};

    // Characters damaged by a font conversion, and the older notations mapped to IPA.
    std::u32string mapped;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == U'\\') {
            // A run of backslashes stands for a single ɜ, however long it is.
            while (index + 1 < text.size() && text[index + 1] == U'\\')
                ++index;
            mapped.push_back(U'ɜ');
        } else {
            mapped.push_back(ipaFor(text[index]));
        }
    }
    // A damaged "ʊ" reads "j"; a real j stands before a vowel. The test looks at the mapped
    // vowels, so the Cyrillic schwa of "'miljәn" keeps its j.
    for (std::size_t index = 0; index < mapped.size(); ++index) {
        const bool beforeVowel
            = index + 1 < mapped.size() && (isIn(kVowels, mapped[index + 1]) || mapped[index + 1] == U'ː');
        // For example "gəj" becomes "ɡəʊ", as nothing follows the j, while the j in "juː" stays.
        if (mapped[index] == U'j' && !beforeVowel)
            mapped[index] = U'ʊ';
    }
    // A few rows write the vowel of "go" as "ou" without its schwa.
    replaceAll(mapped, U"ou", U"əu");

    std::u32string first{trimmed(std::u32string_view{mapped}.substr(0, firstVariantEnd(mapped)))};
    // This has to come after the cut above, which needs the commas and full stops to find the end
    // of the first variant.
    std::replace(first.begin(), first.end(), U',', U'ˌ');
    std::replace(first.begin(), first.end(), U'.', U'ˌ');
    // Older notation wrote the vowel of "bird" as "ə:" and that of "saw" as "ɒ:".
    replaceAll(first, U"əː", U"ɜː");
    // The colon was already mapped to ː, so both patterns look for that mark.
    replaceAll(first, U"ɒː", U"ɔː");
    if (!isValidPhonetic(first))
        return std::nullopt;
    return toUtf8(first);
}

std::string meaning(std::string_view translation)
{
    std::string text{translation};
    // The column spells its line breaks as a backslash and a letter, so two characters are removed
    // here, and "\\n" below is likewise a two-character separator.
    for (auto at = text.find("\\r"); at != std::string::npos; at = text.find("\\r", at))
        text.erase(at, 2);
    std::vector<std::u32string> senses;
    std::string_view rest{text};
    while (true) {
        const auto separator = rest.find("\\n");
        // sense is a view into points, so it is copied into senses before points goes away.
        const auto points = toUtf32(rest.substr(0, separator));
        const auto sense = trimmed(points);
        if (!sense.empty())
            senses.emplace_back(sense);
        if (separator == std::string_view::npos)
            break;
        rest.remove_prefix(separator + 2);
    }
    std::vector<std::u32string> general;
    std::copy_if(senses.begin(), senses.end(), std::back_inserter(general),
        [](const std::u32string& sense) { return sense.front() != U'['; });
    // Senses that begin with a bracket are used only if there are no others. Empty senses were
    // dropped above, so front() has a character to read.
    const auto& chosen = general.empty() ? senses : general;

    std::u32string joined;
    std::size_t kept = 0;
    for (const auto& sense : chosen) {
        // The 1 is for the separator. With senses of 40, 15 and 10 characters the second fits, at
        // 56, and the third would make 67, so two are kept. A first sense of 80 is still taken
        // whole.
        if (kept == kMeaningSenses || (kept > 0 && joined.size() + 1 + sense.size() > kMeaningSoftLimit))
            break;
        if (kept > 0)
            joined += U'；';
        joined += sense;
        ++kept;
    }
    return toUtf8(joined);
}

std::string exchangeLemma(std::string_view exchange)
{
    for (const auto item : exchangeItems(exchange)) {
        // The first item marked "0:" wins: "0:take/1:p" gives "take". Without one the result is
        // empty.
        if (item.starts_with("0:"))
            return headword(item.substr(2));
    }
    return {};
}

std::vector<std::string> exchangeForms(std::string_view exchange)
{
    constexpr std::string_view kFormTypes = "pdi3rtsbzf";
    std::vector<std::string> forms;
    for (const auto item : exchangeItems(exchange)) {
        // The size is tested first, so that item[1] exists. Items with a type outside the list,
        // such as the "0:" of the lemma, are skipped.
        if (item.size() < 2 || item[1] != ':' || kFormTypes.find(item[0]) == std::string_view::npos)
            continue;
        auto form = headword(item.substr(2));
        // Forms keep the order of the source without duplicates: "d:made/p:made/3:makes" gives
        // "made" and "makes".
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    }
    return forms;
}

int rank(int frq, int bnc)
{
    int best = std::numeric_limits<int>::max();
    for (const int value : {frq, bnc}) {
        // Zero and negative values count as not ranked: rank(0, 512) is 512, and rank(0, 0) stays
        // at the largest int, behind every ranked word.
        if (value > 0)
            best = std::min(best, value);
    }
    return best;
}

} // namespace velmora::DictionaryRules
