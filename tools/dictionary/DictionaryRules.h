#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// How one ECDICT row's fields become the columns of the dictionary table. All text is UTF-8.
namespace DictionaryRules {

// The table key of a headword: trimmed of white space and line ends and lower-cased with
// Unicode's default mapping, as the application does with a word it looks up.
[[nodiscard]] std::string headword(std::string_view word);

// ECDICT's phonetic normalised to IPA without slashes, or nothing when it is empty or does
// not survive the checks (the caller then falls back to CMUdict). The source mixes Chinese
// textbook notation ('æpl, nәu with a Cyrillic schwa), modern IPA and rows damaged by a
// font conversion ("\" for ɜ, "^" for ɡ, "j" for ʊ); only the first variant is kept.
[[nodiscard]] std::optional<std::string> phonetic(std::string_view ecdict);

// The basic meaning from ECDICT's translation: its senses are separated by the two
// characters "\n" (some by "\r\n"), never by a real line break. Up to three senses, the
// general ones before those tagged with a domain ("[医]") unless there are only those,
// joined with "；".
[[nodiscard]] std::string meaning(std::string_view translation);

// ECDICT's `exchange` field ("p:went/d:gone/0:go/1:p"): the lemma named by "0:" (a key,
// may be empty), and the forms this row lists as its inflections (p d i 3 r t s, and the
// older duplicates b z f), as keys.
[[nodiscard]] std::string exchangeLemma(std::string_view exchange);
[[nodiscard]] std::vector<std::string> exchangeForms(std::string_view exchange);

// The rank of a row for choosing between candidates: the better of its two corpus
// frequency ranks (1 is the most frequent, 0 means unranked); unranked rows rank last.
[[nodiscard]] int rank(int frq, int bnc);

} // namespace DictionaryRules
} // namespace velmora
