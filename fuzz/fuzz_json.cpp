// The JSON layer: parseJson either refuses with JsonDecodeError or gives a value whose
// compact text parses back to an equal value; strict reads of any member either answer
// or throw JsonDecodeError, nothing else.

#include "FuzzContract.h"
#include "support/JsonFields.h"

using namespace velmora;

namespace {

// Runs one read whose answer does not matter: a result is dropped and JsonDecodeError is accepted.
// An exception of another type passes through and ends the run as a failure.
template <typename Read> void readStrictly(Read read)
{
    try {
        (void)read();
    } catch (const JsonDecodeError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nlohmann::json value;
    try {
        value = parseJson(fuzz::text(data, size));
    } catch (const JsonDecodeError&) {
        return 0;
    }
    const auto encoded = encodeJson(value);
    // The same exception that was a normal refusal above is a failure here, since this text came
    // from the encoder and not from the input.
    try {
        fuzz::expect(parseJson(encoded) == value, "encoded JSON reads back to another value");
    } catch (const JsonDecodeError&) {
        fuzz::broken("encoded JSON does not parse");
    }

    if (!value.is_object()) {
        // JsonFields is built inside the lambda, so a JsonDecodeError from its construction over a
        // non-object is accepted as well as one from the read.
        readStrictly([&] { return JsonFields{value, "fuzz"}.has("x"); });
        if (value.is_array()) {
            for (const auto& element : value) {
                readStrictly([&] { return jsonString(element, "element"); });
                readStrictly([&] { return jsonInt64(element, "element"); });
            }
        }
        return 0;
    }
    // Built outside readStrictly: over an object, construction has to succeed, and a throw here
    // would escape.
    const JsonFields fields{value, "fuzz"};
    // Keys come from the object itself, so each read meets a present member, often of the wrong
    // type for it.
    for (const auto& [key, member] : value.items()) {
        (void)member;
        readStrictly([&] { return fields.string(key); });
        readStrictly([&] { return fields.optionalString(key); });
        readStrictly([&] { return fields.int64(key); });
        readStrictly([&] { return fields.optionalInt64(key); });
        readStrictly([&] { return fields.number(key); });
        readStrictly([&] { return fields.optionalNumber(key); });
        readStrictly([&] { return fields.boolean(key); });
        readStrictly([&] { return fields.optionalBoolean(key); });
        // Returns the address because a lambda's deduced return type drops the reference, which
        // would copy the member.
        readStrictly([&] { return &fields.object(key); });
        readStrictly([&] { return fields.optionalObject(key); });
        readStrictly([&] { return &fields.array(key); });
        readStrictly([&] { return fields.optionalArray(key); });
        readStrictly([&] { return fields.stringArray(key); });
        // An integer that reads must be the member's exact value.
        try {
            const auto number = fields.int64(key);
            // True for signed and unsigned integers but false for a float, so a member written 1.0
            // must be refused by int64.
            fuzz::expect(member.is_number_integer(), "int64 read a member that is not an integer");
            fuzz::expect(member.is_number_unsigned() ? member.get<std::uint64_t>() == static_cast<std::uint64_t>(number)
                                                     : member.get<std::int64_t>() == number,
                "int64 read another value");
        } catch (const JsonDecodeError&) {
        }
    }
    return 0;
}
