#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "DictionarySources.h"

namespace velmora {

// One row of the shipped table words(word, ipa, meaning, lemma). Empty strings, never NULL.
struct DictionaryRow {
    std::string word; // key: trimmed and lower-cased
    std::string ipa; // without slashes; may be empty
    std::string meaning; // short Chinese meaning
    std::string lemma; // the base word of an inflected form, else empty
    bool operator==(const DictionaryRow&) const = default;
};

// Where each row's phonetic came from, for the builder's summary.
struct DictionaryStatistics {
    int rows = 0;
    int duplicates = 0; // ECDICT rows whose key an earlier row already had
    int ipaFromEcdict = 0;
    int ipaFromCmudict = 0;
    int ipaFromCmudictWords = 0; // a phrase, from CMUdict word by word
    int withoutIpa = 0;
    int withLemma = 0;
};

struct DictionarySourceData {
    std::vector<EcdictRow> ecdict;
    std::unordered_map<std::string, std::string> cmudictIpa;
    std::unordered_map<std::string, std::vector<WordnetLemma>> wordnetLemmas;
};

namespace DictionaryTable {

// The table's rows, sorted by key in byte order (SQLite's own order for the key), from the
// three sources. Deterministic: the same sources always give the same rows.
[[nodiscard]] std::vector<DictionaryRow> build(
    const DictionarySourceData& sources, DictionaryStatistics* statistics = nullptr);

// Writes the rows as a new SQLite database at `file`, replacing it only once complete.
// Throws DictionarySourceError when SQLite fails.
void write(const std::vector<DictionaryRow>& rows, const std::filesystem::path& file);

} // namespace DictionaryTable
} // namespace velmora
