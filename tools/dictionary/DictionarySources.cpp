/*
 * Turns the source files into the in-memory data the dictionary table is built from: readXz
 * decompresses a file whole, and the other functions parse the resulting text. ECDICT goes through
 * CsvReader and has its columns found by header name, while the two tab-separated sources share
 * forEachTsvRecord and rely on a fixed number and order of fields. Their words pass through
 * DictionaryRules::headword to become lookup keys, but ECDICT words stay as written. Format errors
 * leave as DictionarySourceError, CsvReader's own included.
 */
#include "DictionarySources.h"

#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include <lzma.h>

#include "CsvReader.h"
#include "DictionaryRules.h"

namespace velmora::DictionarySources {
namespace {

// Frees only what liblzma allocated inside the stream; the lzma_stream itself is a local of
// readXz, so it must not be deleted.
struct EndLzma {
    void operator()(lzma_stream* stream) const noexcept { lzma_end(stream); }
};

// An empty field counts as 0, unranked. Otherwise the whole field has to be a non-negative int:
// "12a" stops parsing at the "a" and throws, as do "-5" and a number too large for int.
int rankField(std::string_view value, const CsvReader& reader, std::string_view column)
{
    if (value.empty())
        return 0;
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc{} || end != value.data() + value.size() || number < 0)
        throw DictionarySourceError{"ECDICT line " + std::to_string(reader.line()) + ": " + std::string{column}
            + " is not a rank: " + std::string{value}};
    return number;
}

// Lines of a tab-separated file after its header, each split into exactly `columns` fields.
template <typename Visit>
void forEachTsvRecord(std::string_view tsv, std::string_view name, std::size_t columns, Visit&& visit)
{
    // Counts the header and blank lines too, so the number in an error message is the real line of
    // the file.
    int line = 0;
    bool header = true;
    while (!tsv.empty()) {
        const auto newline = tsv.find('\n');
        auto text = tsv.substr(0, newline);
        // A last line without a line end consumes the rest; adding 1 to npos would wrap to 0 and
        // the loop would never finish.
        tsv.remove_prefix(newline == std::string_view::npos ? tsv.size() : newline + 1);
        ++line;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // The exchange comes first so that the first line is dropped as the header even when it is
        // blank.
        if (std::exchange(header, false) || text.empty())
            continue;
        std::vector<std::string_view> fields;
        // Empty fields are kept: "a", tab, "b", tab gives three fields, the last one empty.
        while (true) {
            const auto tab = text.find('\t');
            fields.push_back(text.substr(0, tab));
            if (tab == std::string_view::npos)
                break;
            text.remove_prefix(tab + 1);
        }
        if (fields.size() != columns)
            throw DictionarySourceError{std::string{name} + " line " + std::to_string(line) + ": expected "
                + std::to_string(columns) + " fields, found " + std::to_string(fields.size())};
        // The fields are views into the input text, so a visitor has to copy what it keeps.
        visit(fields);
    }
}

std::vector<EcdictRow> ecdictRecords(std::string_view csv)
{
    CsvReader reader{csv};
    std::vector<std::string> header;
    if (!reader.next(header))
        throw DictionarySourceError{"ECDICT: empty file"};
    // Looking columns up by exact name lets the file order them freely and carry extra ones; a
    // missing name is an error before a row is read.
    const auto columnOf = [&](std::string_view name) {
        for (std::size_t index = 0; index < header.size(); ++index) {
            if (header[index] == name)
                return index;
        }
        throw DictionarySourceError{"ECDICT: no column " + std::string{name}};
    };
    const auto word = columnOf("word");
    const auto phonetic = columnOf("phonetic");
    const auto translation = columnOf("translation");
    const auto exchange = columnOf("exchange");
    const auto frq = columnOf("frq");
    const auto bnc = columnOf("bnc");

    std::vector<EcdictRow> rows;
    std::vector<std::string> f;
    while (reader.next(f)) {
        // The column indices came from the header, so this check also keeps the indexing below in
        // range.
        if (f.size() != header.size())
            throw DictionarySourceError{"ECDICT line " + std::to_string(reader.line()) + ": expected "
                + std::to_string(header.size()) + " fields, found " + std::to_string(f.size())};
        rows.push_back(EcdictRow{
            .word = f[word],
            .phonetic = f[phonetic],
            .translation = f[translation],
            .exchange = f[exchange],
            .frq = rankField(f[frq], reader, "frq"),
            .bnc = rankField(f[bnc], reader, "bnc"),
        });
    }
    return rows;
}

} // namespace

std::string readXz(const std::filesystem::path& file)
{
    std::ifstream input{file, std::ios::binary};
    if (!input)
        throw DictionarySourceError{"cannot open " + file.string()};
    lzma_stream stream = LZMA_STREAM_INIT;
    // UINT64_MAX sets no memory limit. LZMA_CONCATENATED accepts several xz streams back to back,
    // and the decoder then reports the end only after it has been given LZMA_FINISH.
    if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
        throw DictionarySourceError{"cannot start the xz decoder"};
    // Created only after the decoder has started; from here the return and the throws alike
    // release it.
    const std::unique_ptr<lzma_stream, EndLzma> decoder{&stream};

    std::array<char, 1 << 16> compressed{};
    std::array<char, 1 << 18> plain{};
    std::string result;
    lzma_action action = LZMA_RUN;
    while (true) {
        // Input is refilled only once used up, since a full output buffer can end a call with
        // input left over.
        if (stream.avail_in == 0 && action == LZMA_RUN) {
            input.read(compressed.data(), compressed.size());
            // Reaching the end of the file sets eofbit and failbit but not badbit, so only bad()
            // means a failed read.
            if (input.bad())
                throw DictionarySourceError{"cannot read " + file.string()};
            stream.next_in = reinterpret_cast<const uint8_t*>(compressed.data());
            stream.avail_in = static_cast<std::size_t>(input.gcount());
            if (input.eof())
                action = LZMA_FINISH;
        }
        stream.next_out = reinterpret_cast<uint8_t*>(plain.data());
        stream.avail_out = plain.size();
        const auto status = lzma_code(&stream, action);
        // avail_out is the room left unused, so the difference is the number of bytes this call
        // produced.
        result.append(plain.data(), plain.size() - stream.avail_out);
        if (status == LZMA_STREAM_END)
            return result;
        // A truncated file ends here as well: with no input left the decoder stops making progress
        // and returns an error.
        if (status != LZMA_OK)
            throw DictionarySourceError{file.string() + " is not a valid xz file (liblzma error "
                + std::to_string(static_cast<int>(status)) + ")"};
    }
}

std::vector<EcdictRow> ecdictRows(std::string_view csv)
{
    // The header is read by the same CSV rules as the rows and breaks them the same way.
    try {
        return ecdictRecords(csv);
    } catch (const CsvError& error) {
        throw DictionarySourceError{std::string{"ECDICT "} + error.what()};
    }
}

std::unordered_map<std::string, std::string> cmudictIpa(std::string_view tsv)
{
    std::unordered_map<std::string, std::string> ipa;
    forEachTsvRecord(tsv, "CMUdict", 3, [&](const std::vector<std::string_view>& fields) {
        // Lines without a pronunciation are skipped before the insert, so they cannot block a
        // later line for the same word; after that the first entry wins. The third field is only
        // counted.
        if (!fields[1].empty())
            ipa.try_emplace(DictionaryRules::headword(fields[0]), fields[1]);
    });
    return ipa;
}

std::unordered_map<std::string, std::vector<WordnetLemma>> wordnetLemmas(std::string_view tsv)
{
    std::unordered_map<std::string, std::vector<WordnetLemma>> lemmas;
    forEachTsvRecord(tsv, "WordNet", 3, [&](const std::vector<std::string_view>& fields) {
        // Repeated lemmas are kept here; the table builder drops them when it resolves lemmas to
        // rows.
        lemmas[DictionaryRules::headword(fields[0])].push_back(
            WordnetLemma{.lemma = DictionaryRules::headword(fields[1]), .partOfSpeech = std::string{fields[2]}});
    });
    return lemmas;
}

} // namespace velmora::DictionarySources
