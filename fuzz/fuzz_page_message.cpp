// The page's messages as the host's guard sees them: a message is taken only while the
// view shows a page address, only up to the size limit, and only as a JSON object with a
// string "action"; everything else is dropped. The page address itself never names a
// file outside the page folder.

#include "FuzzContract.h"
#include "system/PageAddress.h"
#include "system/PageMessageGuard.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input{data, size};
    const auto selector = input.byte();
    // Most runs use the real entry address, so the fuzzer spends its effort on the body.
    const std::string uri = selector % 4 == 0 ? std::string{input.piece()} : pageEntryUri(selector % 2 == 1);
    const auto body = input.rest();

    const auto file = pageFilePath(uri);
    if (file) {
        fuzz::expect(!file->empty() && !file->starts_with('/'), "a page address names the folder or an absolute path");
        std::size_t start = 0;
        while (start <= file->size()) {
            const auto end = std::min(file->find('/', start), file->size());
            const auto segment = std::string_view{*file}.substr(start, end - start);
            fuzz::expect(segment != "..", "a page address climbs out of the page folder");
            fuzz::expect(segment.find('\0') == std::string_view::npos && segment.find('\\') == std::string_view::npos,
                "a page address holds a NUL or a backslash");
            start = end + 1;
        }
    }

    const auto message = acceptPageMessage(uri, body);
    if (!message)
        return 0;
    fuzz::expect(file.has_value(), "a message was taken from a view that shows no page address");
    fuzz::expect(body.size() <= kPageMessageLimit, "a message over the limit was taken");
    fuzz::expect(message->is_object(), "a message that is not an object was taken");
    const auto action = message->find("action");
    fuzz::expect(action != message->end() && action->is_string(), "a message without a string action was taken");
    return 0;
}
