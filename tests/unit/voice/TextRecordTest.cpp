/*
 * Fixes the JSON form of a TextRecord and its behaviour as a value. encodeTextRecord writes the
 * fields in a set order and leaves absent optionals out; decodeTextRecord takes a parsed document,
 * treats missing and null optionals alike, and throws JsonDecodeError when a field breaks the
 * expected shape. Because equality covers the fields, comparing a decoded record with its source
 * checks the whole round trip.
 */
#include "voice/TextRecord.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/JsonFields.h"

namespace velmora {
namespace {

constexpr auto kId = "6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D";

// A record with a kind but without seconds or insertion status; the tests add or remove what they
// need.
TextRecord dictation()
{
    return TextRecord{
        .id = kId,
        .createdAt = 1'700'000'123'456,
        .original = "嗯我明天下午三点到",
        .result = "我明天下午三点到。",
        .kind = TextRecordKind::voice,
    };
}

TEST(TextRecordTest, StartsWithoutSecondsAndInsertionStatus)
{
    const auto record = dictation();
    EXPECT_EQ(record.seconds, std::nullopt);
    EXPECT_EQ(record.insertionStatus, std::nullopt);
}

TEST(TextRecordTest, IsAValueSoEveryHolderOwnsItsCopy)
{
    const auto published = dictation();
    auto modelCopy = published;
    modelCopy.insertionStatus = "写入待确认";
    EXPECT_EQ(published.insertionStatus, std::nullopt);
    EXPECT_NE(modelCopy, published);
}

TEST(TextRecordTest, EqualOnlyWhenEveryFieldIs)
{
    const auto base = dictation();
    auto sameId = base;
    sameId.result = "我明天下午三点到";
    EXPECT_NE(sameId, base) << "the same identifier with another text is another record value";
    auto withSeconds = base;
    withSeconds.seconds = 4;
    EXPECT_NE(withSeconds, base);
    EXPECT_EQ(dictation(), base);
}

TEST(TextRecordTest, WritesKeysInFieldOrderAndLeavesAbsentOnesOut)
{
    // Compared as text because the order of the keys is part of the form. A default nlohmann::json
    // object sorts its keys, which would put createdAt before id. The adjacent raw literals are
    // joined into one string.
    EXPECT_EQ(encodeTextRecord(dictation()),
        R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1700000123456,)"
        R"("original":"嗯我明天下午三点到","result":"我明天下午三点到。","kind":"voice"})");

    auto full = dictation();
    full.seconds = 7;
    full.insertionStatus = "只能复制";
    EXPECT_EQ(encodeTextRecord(full),
        R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1700000123456,)"
        R"("original":"嗯我明天下午三点到","result":"我明天下午三点到。","kind":"voice","seconds":7,"insertionStatus":"只能复制"})");

    auto bare = dictation();
    bare.kind = std::nullopt;
    // Absent means that the key itself is missing, not that it holds null.
    EXPECT_EQ(encodeTextRecord(bare).find("kind"), std::string::npos);
}

TEST(TextRecordTest, ReadsBackWhatItWrites)
{
    auto full = dictation();
    full.seconds = 7;
    full.insertionStatus = "确认写入";
    for (const auto& record : {dictation(), full}) {
        EXPECT_EQ(decodeTextRecord(parseJson(encodeTextRecord(record))), record);
    }
}

TEST(TextRecordTest, ReadsMissingOrNullOptionalsAsAbsent)
{
    // The list has two texts, not three: the second is written as two adjacent literals, which are
    // joined because no comma stands between them.
    for (const auto* json : {
             R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1,"original":"a","result":"b"})",
             R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1,"original":"a","result":"b",)"
             R"("kind":null,"seconds":null,"insertionStatus":null})",
         }) {
        SCOPED_TRACE(json);
        const auto record = decodeTextRecord(parseJson(json));
        EXPECT_EQ(record.kind, std::nullopt);
        EXPECT_EQ(record.seconds, std::nullopt);
        EXPECT_EQ(record.insertionStatus, std::nullopt);
    }
}

TEST(TextRecordTest, KeepsTheIdentifierInCanonicalUpperCase)
{
    // This is kId in lower case. If the spelling were kept, the same record could turn up under
    // two identifiers that compare unequal.
    const auto record = decodeTextRecord(
        parseJson(R"({"id":"6f1c1d2e-8a43-4b7c-9d10-2e3f4a5b6c7d","createdAt":1,"original":"a","result":"b"})"));
    EXPECT_EQ(record.id, kId) << "one identity, one spelling, so equality by id holds";
}

TEST(TextRecordTest, RefusesWhatIsNotARecord)
{
    // The texts are well-formed JSON, so syntax is not what is refused. A kind outside the known
    // names is an error too, not read as absent, and values are not converted: "3" is not taken as
    // 3 seconds, nor 1.5 cut to 1.
    const struct {
        const char* why;
        const char* json;
    } cases[] = {
        {"not an object", R"(["id"])"},
        {"id missing", R"({"createdAt":1,"original":"a","result":"b"})"},
        {"id not a UUID", R"({"id":"task-1","createdAt":1,"original":"a","result":"b"})"},
        {"createdAt missing", R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","original":"a","result":"b"})"},
        {"createdAt a fraction",
            R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1.5,"original":"a","result":"b"})"},
        {"original null",
            R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1,"original":null,"result":"b"})"},
        {"result missing", R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1,"original":"a"})"},
        {"unknown kind",
            R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1,"original":"a","result":"b","kind":"note"})"},
        {"kind of another case",
            R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1,"original":"a","result":"b","kind":"Voice"})"},
        {"seconds as text",
            R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1,"original":"a","result":"b","seconds":"3"})"},
        {"status not a string",
            R"({"id":"6F1C1D2E-8A43-4B7C-9D10-2E3F4A5B6C7D","createdAt":1,"original":"a","result":"b","insertionStatus":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The cast to void discards the decoded record openly; only the exception matters.
        EXPECT_THROW((void)decodeTextRecord(parseJson(c.json)), JsonDecodeError);
    }
}

} // namespace
} // namespace velmora
