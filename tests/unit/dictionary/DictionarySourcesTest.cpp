#include "DictionarySources.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzma.h>

#include "support/TempDirectory.h"

namespace velmora {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream{file, std::ios::binary} << bytes;
}

std::string xz(const std::string& plain)
{
    std::string compressed(lzma_stream_buffer_bound(plain.size()), '\0');
    std::size_t size = 0;
    const auto status
        = lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(plain.data()),
            plain.size(), reinterpret_cast<uint8_t*>(compressed.data()), &size, compressed.size());
    EXPECT_EQ(status, LZMA_OK);
    compressed.resize(size);
    return compressed;
}

TEST(DictionarySourcesTest, ReadsXzFiles)
{
    const testing::TempDirectory folder;
    std::string plain;
    for (int index = 0; index < 100'000; ++index)
        plain += "line " + std::to_string(index) + "\r\n"; // larger than one read buffer
    writeFile(folder / "whole.xz", xz(plain));
    writeFile(folder / "two.xz", xz("first ") + xz("second"));
    const auto compressed = xz(plain);
    writeFile(folder / "truncated.xz", compressed.substr(0, compressed.size() / 2));
    writeFile(folder / "plain.xz", plain.substr(0, 1'000));

    EXPECT_EQ(DictionarySources::readXz(folder / "whole.xz"), plain);
    EXPECT_EQ(DictionarySources::readXz(folder / "two.xz"), "first second") << "concatenated streams";
    EXPECT_THROW((void)DictionarySources::readXz(folder / "truncated.xz"), DictionarySourceError);
    EXPECT_THROW((void)DictionarySources::readXz(folder / "plain.xz"), DictionarySourceError);
    EXPECT_THROW((void)DictionarySources::readXz(folder / "missing.xz"), DictionarySourceError);
}

TEST(DictionarySourcesTest, ReadsEcdictRowsByColumnName)
{
    const std::string csv = "frq,word,bnc,translation,phonetic,exchange,extra\r\n"
                            "12,went,0,go的过去式,went,0:go/1:p,\r\n"
                            ",\"a, b\",,\"n. \"\"引号\"\"\\nv. 二\",,,x\r\n";
    EXPECT_EQ(DictionarySources::ecdictRows(csv),
        (std::vector<EcdictRow>{
            {.word = "went",
                .phonetic = "went",
                .translation = "go的过去式",
                .exchange = "0:go/1:p",
                .frq = 12,
                .bnc = 0},
            {.word = "a, b", .translation = "n. \"引号\"\\nv. 二"},
        }));
}

TEST(DictionarySourcesTest, RefusesEcdictOfAnotherShape)
{
    const struct {
        const char* why;
        std::string csv;
    } cases[] = {
        {"empty", ""},
        {"a column missing", "word,phonetic,translation,exchange,frq\r\na,b,c,d,1\r\n"},
        {"a short record", "word,phonetic,translation,exchange,frq,bnc\r\na,b,c,d,1\r\n"},
        {"a rank that is not a number", "word,phonetic,translation,exchange,frq,bnc\r\na,b,c,d,1x,0\r\n"},
        {"a negative rank", "word,phonetic,translation,exchange,frq,bnc\r\na,b,c,d,-1,0\r\n"},
        {"broken quoting", "word,phonetic,translation,exchange,frq,bnc\r\na,\"b,c,d,1,0\r\n"},
        {"broken quoting in the header", "word,pho\"netic,translation,exchange,frq,bnc\r\na,b,c,d,1,0\r\n"},
        {"an unclosed quote in the header", "\"word,phonetic,translation,exchange,frq,bnc\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            (void)DictionarySources::ecdictRows(c.csv);
            ADD_FAILURE() << "accepted";
        } catch (const DictionarySourceError& error) {
            EXPECT_TRUE(std::string_view{error.what()}.starts_with("ECDICT")) << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a source error: " << error.what();
        }
    }
}

TEST(DictionarySourcesTest, ReadsCmudictAndWordnet)
{
    const auto ipa = DictionarySources::cmudictIpa(
        "word\tipa_us\tipa_us_alt\nread\tred\triːd\nRead\tx\t\n'bout\tbaʊt\t\nnone\t\t\n");
    EXPECT_EQ(ipa, (std::unordered_map<std::string, std::string>{{"read", "red"}, {"'bout", "baʊt"}}))
        << "the first pronunciation of a word wins; an empty one is none";
    EXPECT_THROW((void)DictionarySources::cmudictIpa("word\tipa_us\tipa_us_alt\nread\tred\n"), DictionarySourceError);

    const auto lemmas
        = DictionarySources::wordnetLemmas("form\tlemma\tpos\naxes\tax\tnoun\naxes\taxis\tnoun\nwent\tgo\tverb\n");
    EXPECT_EQ(lemmas.at("axes"), (std::vector<WordnetLemma>{{"ax", "noun"}, {"axis", "noun"}}));
    EXPECT_EQ(lemmas.at("went"), (std::vector<WordnetLemma>{{"go", "verb"}}));
    EXPECT_THROW((void)DictionarySources::wordnetLemmas("form\tlemma\tpos\nwent go verb\n"), DictionarySourceError);
}

} // namespace
} // namespace velmora
