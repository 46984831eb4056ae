// Builds the application's dictionary database from ECDICT, CMUdict in IPA and WordNet's
// irregular forms (resources/dictionary/). Run by the build; see that folder's README.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "DictionarySources.h"
#include "DictionaryTable.h"

namespace {

// Returns the exit status for wrong arguments, 2, so that main can return the call directly; a
// failed build gives 1.
int usage()
{
    std::fputs("usage: velmora-dictionary-builder --ecdict FILE.csv.xz --cmudict FILE.tsv.xz"
               " --wordnet FILE.tsv.xz --output FILE.sqlite\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace velmora;
    std::map<std::string, std::filesystem::path> options;
    // Reads name and value pairs. A last argument without a value is passed over here, and a
    // repeated name keeps its last value; the count check below rejects both.
    for (int index = 1; index + 1 < argc; index += 2)
        options[argv[index]] = argv[index + 1];
    for (const auto* required : {"--ecdict", "--cmudict", "--wordnet", "--output"}) {
        if (!options.contains(required))
            return usage();
    }
    // Four pairs and the program name make 9 arguments. As the four names are known to be present,
    // a different count means something unknown, repeated or left over.
    if (argc != 9)
        return usage();

    try {
        // The decompressed text is a temporary that lives until its parser returns; the parsed
        // data holds its own strings.
        const DictionarySourceData sources{
            .ecdict = DictionarySources::ecdictRows(DictionarySources::readXz(options["--ecdict"])),
            .cmudictIpa = DictionarySources::cmudictIpa(DictionarySources::readXz(options["--cmudict"])),
            .wordnetLemmas = DictionarySources::wordnetLemmas(DictionarySources::readXz(options["--wordnet"])),
        };
        DictionaryStatistics statistics;
        const auto rows = DictionaryTable::build(sources, &statistics);
        DictionaryTable::write(rows, options["--output"]);
        std::printf("dictionary: %d words (%d duplicate keys skipped); IPA from ECDICT %d, CMUdict %d,"
                    " CMUdict word by word %d, none %d; %d with a base word\n",
            statistics.rows, statistics.duplicates, statistics.ipaFromEcdict, statistics.ipaFromCmudict,
            statistics.ipaFromCmudictWords, statistics.withoutIpa, statistics.withLemma);
        return 0;
    } catch (const std::exception& error) {
        // Catches source and SQLite errors as well as those thrown by std::filesystem.
        std::fprintf(stderr, "velmora-dictionary-builder: %s\n", error.what());
        return 1;
    }
}
