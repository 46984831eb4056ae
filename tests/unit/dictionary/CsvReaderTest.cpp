#include "CsvReader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

std::vector<std::vector<std::string>> readAll(std::string_view text)
{
    CsvReader reader{text};
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    while (reader.next(fields))
        records.push_back(fields);
    return records;
}

using Records = std::vector<std::vector<std::string>>;

TEST(CsvReaderTest, ReadsRfc4180Records)
{
    const struct {
        const char* why;
        std::string text;
        Records records;
    } cases[] = {
        {"CR LF ends a record", "a,b,c\r\nd,e,f\r\n", {{"a", "b", "c"}, {"d", "e", "f"}}},
        {"a bare LF ends one too, as does the end of the text", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a quoted comma", "\"a,b\",c\r\n", {{"a,b", "c"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\",x\r\n", {{"say \"hi\"", "x"}}},
        {"an escaped \\n stays two characters", "go,\"v. 去\\nn. 进行\"\r\n", {{"go", "v. 去\\nn. 进行"}}},
        {"a real line break inside quotes is data", "\"one\r\ntwo\",x\r\n", {{"one\r\ntwo", "x"}}},
        {"empty fields", ",,\r\n", {{"", "", ""}}},
        {"an empty last field before the end", "a,", {{"a", ""}}},
        {"an empty quoted field", "\"\",b\r\n", {{"", "b"}}},
        {"records of different lengths reuse no stale field", "a,b,c\r\nd\r\n", {{"a", "b", "c"}, {"d"}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(readAll(c.text), c.records);
    }
}

TEST(CsvReaderTest, NamesTheLineARecordStartsOn)
{
    CsvReader reader{"a\r\n\"b\nc\",d\r\ne\r\n"};
    std::vector<std::string> fields;
    ASSERT_TRUE(reader.next(fields));
    EXPECT_EQ(reader.line(), 1);
    ASSERT_TRUE(reader.next(fields));
    EXPECT_EQ(reader.line(), 2);
    ASSERT_TRUE(reader.next(fields));
    EXPECT_EQ(reader.line(), 4) << "the quoted line break counts";
    EXPECT_FALSE(reader.next(fields));
}

TEST(CsvReaderTest, RefusesWhatIsNotRfc4180)
{
    const struct {
        const char* why;
        std::string text;
        int line;
    } cases[] = {
        {"an unterminated quote", "ok\r\n\"abc,d\r\n", 2},
        {"text after a closing quote", "\"abc\"d,e\r\n", 1},
        {"a quote inside an unquoted field", "a,b\"c\r\n", 1},
        {"a carriage return without a line feed", "a,b\rc\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            (void)readAll(c.text);
            ADD_FAILURE() << "read without an error";
        } catch (const CsvError& error) {
            EXPECT_EQ(error.line, c.line);
        }
    }
}

} // namespace
} // namespace velmora
