/*
 * Turns the sound server's sources into the list offered to the user: monitors are dropped and the
 * rest sorted by name with an ICU collator, which is made anew for each call.
 */
#include "audio/MicrophoneDevices.h"

#include <algorithm>
#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmora {

namespace {

// Null when ICU cannot supply or configure the collator; the caller must check.
std::unique_ptr<icu::Collator> nameCollator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator{icu::Collator::createInstance(icu::Locale{"zh"}, status)};
    if (U_FAILURE(status) || !collator)
        return nullptr;
    // Secondary strength: "usb mic 3" and "USB Mic 3" are the same name; numbers by value:
    // "Mic 2" before "Mic 10".
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return U_FAILURE(status) ? nullptr : std::move(collator);
}

} // namespace

std::vector<MicrophoneDevice> MicrophoneDevices::sorted(const std::vector<InputSource>& sources)
{
    std::vector<MicrophoneDevice> devices;
    for (const auto& source : sources) {
        if (!source.monitor)
            devices.push_back(MicrophoneDevice{.id = source.index, .uid = source.name, .name = source.description});
    }
    const auto collator = nameCollator();
    std::stable_sort(devices.begin(), devices.end(), [&](const MicrophoneDevice& a, const MicrophoneDevice& b) {
        // Without a collator names compare byte by byte, which puts "Mic 10" before "Mic 2".
        if (!collator)
            return a.name < b.name;
        UErrorCode status = U_ZERO_ERROR;
        const auto order
            = collator->compare(icu::UnicodeString::fromUTF8(a.name), icu::UnicodeString::fromUTF8(b.name), status);
        // A failed comparison counts as "not less", so it leaves the sort running instead of
        // throwing.
        return U_SUCCESS(status) && order == UCOL_LESS;
    });
    return devices;
}

} // namespace velmora
