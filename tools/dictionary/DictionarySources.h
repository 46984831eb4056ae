#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

// A source file that cannot be read or does not have the shape the builder expects.
class DictionarySourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fields of one ECDICT row the table is built from.
struct EcdictRow {
    std::string word; // as written, capitals included
    std::string phonetic; // mixed notations
    std::string translation; // Chinese senses separated by the two characters "\n"
    std::string exchange; // inflection links, "p:went/0:go/1:p"
    int frq = 0; // frequency ranks, 0 when unranked
    int bnc = 0;
    bool operator==(const EcdictRow&) const = default;
};

// A WordNet exception: an irregular form and its lemma, with the lemma's part of speech.
struct WordnetLemma {
    std::string lemma;
    std::string partOfSpeech; // verb, noun, adj or adv
    bool operator==(const WordnetLemma&) const = default;
};

// Readers of the three source files. Each throws DictionarySourceError naming the file
// and line that broke its format.
namespace DictionarySources {

// The whole decompressed content of an .xz file.
[[nodiscard]] std::string readXz(const std::filesystem::path& file);

// The rows of ECDICT's CSV (a header line naming the columns, then RFC 4180 records).
[[nodiscard]] std::vector<EcdictRow> ecdictRows(std::string_view csv);

// CMUdict in IPA: "word<TAB>ipa_us<TAB>ipa_us_alt" after a header line; the first
// pronunciation of each lower-cased word.
[[nodiscard]] std::unordered_map<std::string, std::string> cmudictIpa(std::string_view tsv);

// WordNet's exceptions: "form<TAB>lemma<TAB>pos" after a header line; the lemmas of each
// lower-cased form in file order.
[[nodiscard]] std::unordered_map<std::string, std::vector<WordnetLemma>> wordnetLemmas(std::string_view tsv);

} // namespace DictionarySources
} // namespace velmora
