// The dictionary builder's source readers on any text: each either reads the text or
// refuses it with DictionarySourceError (never a bare CSV error or anything else); the
// CSV reader itself reads records or throws CsvError with the line the record began on.

#include <vector>

#include "CsvReader.h"
#include "DictionarySources.h"
#include "FuzzContract.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto kind = input.byte() % 4;
    const auto text = input.rest();
    try {
        switch (kind) {
        case 0:
            (void)DictionarySources::ecdictRows(text);
            break;
        case 1:
            (void)DictionarySources::cmudictIpa(text);
            break;
        case 2:
            (void)DictionarySources::wordnetLemmas(text);
            break;
        case 3: {
            CsvReader reader{text};
            std::vector<std::string> fields;
            int lastLine = 0;
            try {
                while (reader.next(fields)) {
                    fuzz::expect(!fields.empty(), "a record without fields");
                    fuzz::expect(reader.line() > lastLine, "records that do not move forward");
                    lastLine = reader.line();
                }
            } catch (const CsvError& error) {
                fuzz::expect(error.line >= 1, "a CSV error without its line");
            }
            break;
        }
        }
    } catch (const DictionarySourceError&) {
    }
    return 0;
}
