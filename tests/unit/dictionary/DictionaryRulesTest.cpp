#include "DictionaryRules.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DictionaryRulesTest, HeadwordsAreTrimmedAndLowerCased)
{
    const struct {
        std::string word;
        std::string key;
    } cases[] = {
        {"apple", "apple"},
        {"  USA\r", "usa"},
        {"Taliban", "taliban"},
        {"a Lot", "a lot"},
        {"\u00A0Ärger\u3000", "ärger"},
        {"ΣΟΦΊΑ", "σοφία"},
        {" \t ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(DictionaryRules::headword(c.word), c.key);
    }
}

TEST(DictionaryRulesTest, NormalisesEcdictPhoneticsToIpa)
{
    const struct {
        const char* why;
        std::string ecdict;
        std::optional<std::string> ipa;
    } cases[] = {
        {"textbook stress and length marks", "'ri:d", "ˈriːd"},
        {"already IPA", "ˈklærəti", "ˈklærəti"},
        {"brackets", "[ˈklærəti]", "ˈklærəti"},
        {"slashes", "/kæt/", "kæt"},
        {"no-break spaces", "\u00A0'æpl\u00A0", "ˈæpl"},
        {"the Cyrillic schwa", "nәu", "nəu"},
        {"epsilons", "sєt bɛd pεn", "set bed pen"},
        {"a run of backslashes is a damaged ɜ", "b\\\\:t", "bɜːt"},
        {"a caret is a damaged ɡ", "æf'^æni", "æfˈɡæni"},
        {"a j before no vowel is a damaged ʊ", "'mjzlim", "ˈmʊzlim"},
        {"a j before a Cyrillic schwa is a j", "'miljәn", "ˈmiljən"},
        {"a j before a vowel is a j", "'ju:θ", "ˈjuːθ"},
        {"the plain g becomes the IPA letter", "gou", "ɡəu"},
        {"ou without its schwa", "ɒ:l'ðou", "ɔːlˈðəu"},
        {"ə: is the vowel of bird", "bә:d", "bɜːd"},
        {"an acute accent as stress", "ˊæpl", "ˈæpl"},
        {"a second variant after a comma and stress", "'riәlaiz,'ri:-", "ˈriəlaiz"},
        {"a second variant after a semicolon", "bɔnɔ'mi:; (?@) bɔnә'mi:", "bɔnɔˈmiː"},
        {"a full-width semicolon", "'ɡæləp；'ɡæ-", "ˈɡæləp"},
        {"a comma and a space", "'ækses, ək'ses", "ˈækses"},
        {"a parenthesis after a space", "ə'baut (US)", "əˈbaut"},
        {"a slash after a space", "tə'mɑ:təu /tə'meɪtəʊ", "təˈmɑːtəu"},
        {"a full stop before a hyphen", "ʌn'dʌn.-", "ʌnˈdʌn"},
        {"remaining commas and full stops are secondary stress", ".kæntә'ni:z", "ˌkæntəˈniːz"},
        {"a comma inside a word", "'kɔntrә,vә:s", "ˈkɔntrəˌvɜːs"},
        {"optional sounds stay", "'steiʃ(ə)n", "ˈsteiʃ(ə)n"},
        {"a phrase keeps its space", "ə 'lɔt", "ə ˈlɔt"},
        {"empty", "", std::nullopt},
        {"a fragment", "-'fælik", std::nullopt},
        {"a fragment after the cut", "dai'vestmәnt,di-", std::nullopt},
        {"no vowel", "pst", std::nullopt},
        {"a letter outside the set", "kɔx", std::nullopt},
        {"a damaged character", "'h?әkʌts", std::nullopt},
        {"an unbalanced bracket", "[ˈɔ:ltmən", std::nullopt},
        {"stress alone", "'", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(DictionaryRules::phonetic(c.ecdict), c.ipa);
    }
}

TEST(DictionaryRulesTest, TakesAShortMeaningFromTheSenses)
{
    const std::string longSense = "n. " + std::string(20, 'x') + "，" + std::string(40, 'y');
    const struct {
        const char* why;
        std::string translation;
        std::string meaning;
    } cases[] = {
        {"one sense", "n. 苹果, 家伙", "n. 苹果, 家伙"},
        {"senses are split on the two characters \\n", "a. 较好的\\nadv. 比较好", "a. 较好的；adv. 比较好"},
        {"\\r is dropped", "n. 一\\r\\nv. 二", "n. 一；v. 二"},
        {"pieces are trimmed and empty ones dropped", " n. 一 \\n\\n  v. 二 ", "n. 一；v. 二"},
        {"at most three senses", "a\\nb\\nc\\nd", "a；b；c"},
        {"domain-tagged senses give way", "[医] 检查\\nn. 普通的意思\\n[计] 计算", "n. 普通的意思"},
        {"only tagged senses are kept", "[法] 暂调, 调用\\n[经] 借调", "[法] 暂调, 调用；[经] 借调"},
        {"a pointer to the base word", "go的过去式", "go的过去式"},
        {"a long first sense stands alone", longSense + "\\nv. 二", longSense},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(DictionaryRules::meaning(c.translation), c.meaning);
    }
}

TEST(DictionaryRulesTest, ReadsTheExchangeLinks)
{
    EXPECT_EQ(DictionaryRules::exchangeLemma("0:go/1:p"), "go");
    EXPECT_EQ(DictionaryRules::exchangeLemma("s:Apples/0:Apple "), "apple");
    EXPECT_EQ(DictionaryRules::exchangeLemma("p:went/d:gone"), "");
    EXPECT_EQ(DictionaryRules::exchangeLemma(""), "");

    EXPECT_EQ(DictionaryRules::exchangeForms("p:went/d:gone/i:going/3:goes/0:x/1:p"),
        (std::vector<std::string>{"went", "gone", "going", "goes"}));
    EXPECT_EQ(DictionaryRules::exchangeForms("r:bigger/b:bigger/t:biggest/z:biggest"),
        (std::vector<std::string>{"bigger", "biggest"}))
        << "the older duplicate types name the same forms";
    EXPECT_EQ(DictionaryRules::exchangeForms("s:Lay Offs/p/x:y/s:"), (std::vector<std::string>{"lay offs"}));
}

TEST(DictionaryRulesTest, RanksByTheBetterCorpusRank)
{
    EXPECT_EQ(DictionaryRules::rank(0, 0), std::numeric_limits<int>::max());
    EXPECT_EQ(DictionaryRules::rank(500, 0), 500);
    EXPECT_EQ(DictionaryRules::rank(0, 700), 700);
    EXPECT_EQ(DictionaryRules::rank(900, 300), 300);
}

} // namespace
} // namespace velmora
