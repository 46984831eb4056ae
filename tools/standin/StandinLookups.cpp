// Lookups, translation and the dictionary: deterministic answers from a small built-in
// lexicon, so that tests and a developer trying the application see the same text every time.
#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "RouteTable.h"
#include "StandinService.h"
#include "StandinTasks.h"
#include "client/LookupRequest.h"
#include "service/DictionaryItem.h"
#include "service/TranslationRequest.h"
#include "support/Digest.h"
#include "support/Unicode.h"

namespace velmora::standin {

namespace {

// ---- The lexicon ----

struct Sense {
    std::string gloss; // the Chinese word for this sense
    // Compared whole and without stemming against the lower-cased words of the text: "river" is
    // found in "by the River" but not in "rivers". Cues therefore have to be lower-case.
    std::vector<std::string> cues; // words of a sentence that point to this sense
};

// One word of the table. `word` has to be lower-case ASCII letters, because queries are lowered
// before they are compared with it. `senses` has to hold at least one element, since `senseIn` and
// `glossToEnglish` take `front()` without a check.
struct LexiconEntry {
    std::string word;
    std::string phonetic;
    // A dictionary query that is not made of ASCII letters alone is searched in this text, so "河岸"
    // finds "bank" through it.
    std::string basic; // the basic meaning, every sense
    std::vector<Sense> senses; // the first is the default
    std::string sentence; // an example
    std::string sentenceTranslation;
};

// Built on the first call and not changed afterwards, so the pointers and references the functions
// below take into it stay valid while requests are served. The entries stand in alphabetical order
// and have to stay so: `dictionary` walks them in this order and does no sorting of its own.
const std::vector<LexiconEntry>& lexicon()
{
    static const std::vector<LexiconEntry> entries{
        {"apple", "/ˈæpl/", "n. 苹果", {{"苹果", {}}}, "She ate an apple.", "她吃了一个苹果。"},
        {"bank", "/bæŋk/", "n. 银行；河岸，堤",
            {{"银行", {"money", "account", "loan", "cash", "deposit", "savings"}},
                {"河岸", {"river", "stream", "water", "fishing", "boat", "grass"}}},
            "She opened an account at the bank.", "她在银行开了一个账户。"},
        {"bat", "/bæt/", "n. 蝙蝠；球棒",
            {{"蝙蝠", {"cave", "night", "fly", "flew", "wings"}},
                {"球棒", {"ball", "baseball", "cricket", "hit", "swing"}}},
            "A bat flew out of the cave.", "一只蝙蝠从洞里飞了出来。"},
        {"book", "/bʊk/", "n. 书；v. 预订",
            {{"书", {"read", "reading", "library", "page", "author", "novel"}},
                {"预订", {"ticket", "hotel", "flight", "table", "seat"}}},
            "I am reading a book.", "我在读一本书。"},
        {"brown", "/braʊn/", "adj. 棕色的", {{"棕色的", {}}}, "He wore brown shoes.", "他穿着棕色的鞋。"},
        {"computer", "/kəmˈpjuːtə(r)/", "n. 计算机，电脑", {{"电脑", {}}}, "My computer is slow.", "我的电脑很慢。"},
        {"context", "/ˈkɒntekst/", "n. 上下文，语境", {{"语境", {}}}, "Guess the word from its context.",
            "根据上下文猜这个词。"},
        {"dawn", "/dɔːn/", "n. 黎明，拂晓", {{"黎明", {}}}, "We left at dawn.", "我们在黎明时出发。"},
        {"dictionary", "/ˈdɪkʃənri/", "n. 词典，字典", {{"词典", {}}}, "Check the dictionary.", "查一下词典。"},
        {"dog", "/dɒɡ/", "n. 狗", {{"狗", {}}}, "The dog is sleeping.", "狗在睡觉。"},
        {"ephemeral", "/ɪˈfemərəl/", "adj. 短暂的，转瞬即逝的", {{"短暂的", {}}}, "Fame is ephemeral.",
            "名声是短暂的。"},
        {"fox", "/fɒks/", "n. 狐狸", {{"狐狸", {}}}, "The fox ran into the woods.", "狐狸跑进了树林。"},
        {"good", "/ɡʊd/", "adj. 好的", {{"好的", {}}}, "Good morning!", "早上好！"},
        {"hello", "/həˈləʊ/", "int. 你好", {{"你好", {}}}, "Hello, how are you?", "你好，你怎么样？"},
        {"jump", "/dʒʌmp/", "v. 跳，跳跃", {{"跳", {}}}, "The children jump for joy.", "孩子们高兴得跳起来。"},
        {"lazy", "/ˈleɪzi/", "adj. 懒惰的", {{"懒惰的", {}}}, "It was a lazy afternoon.", "那是一个慵懒的下午。"},
        {"light", "/laɪt/", "n. 光，灯；adj. 轻的，明亮的",
            {{"光", {"sun", "bright", "dark", "lamp", "window", "room"}},
                {"轻的", {"weight", "heavy", "carry", "bag", "box", "feather"}}},
            "Turn on the light, please.", "请把灯打开。"},
        {"meaning", "/ˈmiːnɪŋ/", "n. 意思，含义", {{"意思", {}}}, "What is the meaning of this word?",
            "这个单词是什么意思？"},
        {"money", "/ˈmʌni/", "n. 钱，货币", {{"钱", {}}}, "He saved some money.", "他存了一些钱。"},
        {"quick", "/kwɪk/", "adj. 快的，迅速的", {{"敏捷的", {}}}, "The quick brown fox jumps over the lazy dog.",
            "敏捷的棕色狐狸跳过那只懒狗。"},
        {"resilient", "/rɪˈzɪliənt/", "adj. 有韧性的；能迅速恢复的", {{"有韧性的", {}}},
            "Children are often resilient.", "孩子们往往很有韧性。"},
        {"river", "/ˈrɪvə(r)/", "n. 河，江", {{"河", {}}}, "The river flows to the sea.", "这条河流向大海。"},
        {"run", "/rʌn/", "v. 跑；运行；经营",
            {{"跑", {"fast", "race", "park", "miles", "legs", "morning"}},
                {"运行", {"program", "code", "computer", "server", "script", "tests"}},
                {"经营", {"business", "company", "shop", "store", "restaurant"}}},
            "He runs in the park every morning.", "他每天早上在公园里跑步。"},
        {"sail", "/seɪl/", "v. 航行；n. 帆", {{"航行", {}}}, "They sail across the lake.", "他们驾船横渡湖面。"},
        {"sentence", "/ˈsentəns/", "n. 句子；判决",
            {{"句子", {"word", "read", "write", "grammar"}}, {"判决", {"court", "judge", "prison", "years"}}},
            "Read the sentence aloud.", "把这个句子大声读出来。"},
        {"serendipity", "/ˌserənˈdɪpəti/", "n. 机缘巧合；意外发现珍奇事物的运气", {{"机缘巧合", {}}},
            "Finding that book was pure serendipity.", "找到那本书纯属机缘巧合。"},
        {"ship", "/ʃɪp/", "n. 船；v. 运送，发布",
            {{"船", {"sea", "sailed", "harbor", "port", "captain", "ocean"}},
                {"发布", {"feature", "release", "product", "version", "customers"}}},
            "The ship sailed at dawn.", "那艘船在黎明时起航。"},
        {"spring", "/sprɪŋ/", "n. 春天；泉；弹簧；v. 跳",
            {{"春天", {"season", "flowers", "winter", "summer", "april", "march"}},
                {"泉水", {"water", "mountain", "hot", "drink", "fresh"}},
                {"弹簧", {"metal", "coil", "mattress", "bounce"}}},
            "Flowers bloom in spring.", "春天百花盛开。"},
        {"translate", "/trænsˈleɪt/", "v. 翻译", {{"翻译", {}}}, "Please translate this sentence.", "请翻译这个句子。"},
        {"voice", "/vɔɪs/", "n. 声音，嗓音", {{"声音", {}}}, "She has a gentle voice.", "她的声音很温柔。"},
        {"water", "/ˈwɔːtə(r)/", "n. 水；v. 浇水", {{"水", {}}}, "Drink more water.", "多喝水。"},
        {"word", "/wɜːd/", "n. 单词；话语", {{"单词", {}}}, "Look up the word in a dictionary.",
            "在词典里查这个单词。"},
        {"world", "/wɜːld/", "n. 世界", {{"世界", {}}}, "Hello, world!", "你好，世界！"},
    };
    return entries;
}

std::string asciiLower(std::string_view text)
{
    std::string lower{text};
    // The cast matters: a byte of Chinese text can be negative as a plain char, and passing such a
    // value to std::tolower is undefined behaviour.
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Expects a word that is already lower-cased, as `findEntry` passes it; "Bank" would give null
// here.
const LexiconEntry* exactEntry(std::string_view lowerWord)
{
    for (const auto& entry : lexicon()) {
        if (entry.word == lowerWord)
            return &entry;
    }
    return nullptr;
}

// The entry of a word or of its stem ("jumps", "sailed", "running" find their entries).
const LexiconEntry* findEntry(std::string_view word)
{
    const auto lower = asciiLower(word);
    // The word as written goes first, so "spring" is found before "ing" could be cut from it.
    if (const auto* entry = exactEntry(lower))
        return entry;
    // The endings are tried until one leaves a known stem. "apples" loses "es" and gives "appl",
    // which is unknown, then loses "s" and gives "apple". "translated" likewise fails as
    // "translat" and succeeds once only the "d" is cut.
    for (const std::string_view ending : {"ing", "ed", "es", "s", "d"}) {
        // At least three letters have to remain: "red" is too short to lose "ed" or "d", while
        // "foxes" may lose "es" and become "fox".
        if (lower.size() < ending.size() + 3 || !lower.ends_with(ending))
            continue;
        auto stem = lower.substr(0, lower.size() - ending.size());
        if (const auto* entry = exactEntry(stem))
            return entry;
        // Three-letter stems are left alone, so a stem never shrinks below three letters here
        // either.
        if (stem.size() > 3 && stem[stem.size() - 1] == stem[stem.size() - 2]) // "running" -> "run"
            stem.pop_back();
        if (const auto* entry = exactEntry(stem))
            return entry;
    }
    return nullptr;
}

// Works on bytes. Every byte of a multi-byte UTF-8 character has its high bit set, so no part of a
// Chinese character passes as a letter, whatever the locale.
bool isAsciiLetter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The English words of a text, lower-cased: the cues that choose a sense.
std::set<std::string> cueWords(std::string_view text)
{
    std::set<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!isAsciiLetter(text[at])) {
            ++at;
            continue;
        }
        // A run ends at the first byte that is not a letter, so "don't" yields the two words "don"
        // and "t".
        const auto start = at;
        while (at < text.size() && isAsciiLetter(text[at]))
            ++at;
        words.insert(asciiLower(text.substr(start, at - start)));
    }
    return words;
}

// The sense a sentence points to: the first whose cue appears in it, else the first.
const Sense& senseIn(const LexiconEntry& entry, const std::set<std::string>& cues)
{
    // When cues of several senses appear, the order in the lexicon decides: "money by the river
    // bank" points to both senses of "bank" and gets the first, "银行". An entry with one sense has
    // no cues, so it falls through to the default below.
    for (const auto& sense : entry.senses) {
        const auto pointed
            = std::any_of(sense.cues.begin(), sense.cues.end(), [&](const auto& cue) { return cues.contains(cue); });
        if (pointed)
            return sense;
    }
    return entry.senses.front();
}

// English to Chinese, word by word: each English word the lexicon knows becomes the gloss
// of the sense the text points to; everything else stays as it is.
std::string glossToChinese(std::string_view text)
{
    // Taken from the whole original text before anything is replaced, so a word gets the same
    // sense throughout and a cue still counts after it has been glossed itself: "by the river
    // bank" becomes "by the 河 河岸".
    const auto cues = cueWords(text);
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!isAsciiLetter(text[at])) {
            // Copying single bytes keeps UTF-8 intact, because the bytes of a character follow
            // each other in their old order.
            out += text[at++];
            continue;
        }
        const auto start = at;
        while (at < text.size() && isAsciiLetter(text[at]))
            ++at;
        const auto word = text.substr(start, at - start);
        const auto* entry = findEntry(word);
        out += entry ? senseIn(*entry, cues).gloss : std::string{word};
    }
    return out;
}

// Chinese to English: every default gloss the lexicon knows becomes its English word,
// longest glosses first.
std::string glossToEnglish(std::string_view text)
{
    std::vector<const LexiconEntry*> entries;
    for (const auto& entry : lexicon())
        entries.push_back(&entry);
    // Sizes are in bytes, which is enough to rank the glosses. Going from long to short keeps a
    // short gloss from breaking up a longer one that contains it, and the stable sort leaves equal
    // lengths in lexicon order, so the result is repeatable.
    std::stable_sort(entries.begin(), entries.end(),
        [](const auto* a, const auto* b) { return a->senses.front().gloss.size() > b->senses.front().gloss.size(); });
    std::string out{text};
    for (const auto* entry : entries) {
        const auto& gloss = entry->senses.front().gloss;
        // After a replacement the search resumes behind the inserted word. "你好，世界" becomes
        // "hello，世界" and then "hello，world"; no spaces are added, and text without a known gloss
        // stays.
        for (auto at = out.find(gloss); at != std::string::npos; at = out.find(gloss, at + entry->word.size()))
            out.replace(at, gloss.size(), entry->word);
    }
    return out;
}

// The languages accepted as a source; "ko" can only be a target.
constexpr std::array kSpokenLanguages{"zh", "en", "ja"};
constexpr std::array kTargetLanguages{"zh", "en", "ja", "ko"};
constexpr std::size_t kMaxTranslationInput = 3'000; // what the translation box sends at most

// The arrays hold C strings, but since `value` is a string_view the comparison is on the text and
// not on pointers.
bool oneOf(std::string_view value, const auto& choices)
{
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// `translate` has already refused unknown codes and equal pairs, so what reaches the last line
// involves "ja" or "ko": "hello" from "en" to "ja" gives "〔ja〕hello".
std::string translated(std::string_view text, std::string_view from, std::string_view to)
{
    if (from == "en" && to == "zh")
        return glossToChinese(text);
    if (from == "zh" && to == "en")
        return glossToEnglish(text);
    // No lexicon for the other pairs: the text, marked with the target language.
    return "〔" + std::string{to} + "〕" + std::string{text};
}

// ---- Lookups ----

constexpr std::size_t kMaxLookupWord = 100; // what the lookup coordinator sends at most
// Applied to the context as sent, whereas the word is measured after trimming.
constexpr std::size_t kMaxLookupContext = 2'000;

// Builds the `result` part of a delivery. The word is trimmed for the search only and is echoed as
// it was sent. For "bank" with the context "He sat by the river", the cue "river" selects "河岸" for
// the meaning.
nlohmann::json explanation(const std::string& word, const std::string& context)
{
    const auto* entry = findEntry(trimWhiteSpace(word));
    nlohmann::json result{{"word", word}};
    if (entry) {
        result["phonetic"] = entry->phonetic;
        result["basicMeaning"] = entry->basic;
        result["meaning"] = "在这句话里指“" + senseIn(*entry, cueWords(context)).gloss + "”。";
    } else {
        // An unknown word gets a result without the `phonetic` and `basicMeaning` keys, so a
        // reader of the result has to treat both as optional.
        result["meaning"] = "“" + word + "”在这句话里的意思（本地模拟服务的词表里没有这个词）。";
    }
    const auto sentence = trimWhiteSpace(context);
    // An empty context is allowed and gets a placeholder. Otherwise the cut comes after glossing,
    // because replacing words changes the length of the text.
    result["translation"] = sentence.empty() ? std::string{"（没有句子可译）"}
                                             : graphemePrefix(glossToChinese(sentence), kMaxLookupTextCharacters);
    return result;
}

// The handlers read these keys with `json.at(...)`, which throws when a key is absent, so a key
// that a handler starts to read has to be named in its route's array too.
constexpr std::array kLookupBody{BodyKey{.name = "id"}, BodyKey{.name = "word"}, BodyKey{.name = "context"}};
constexpr std::array kConfirmationBody{BodyKey{.name = "deliveryId"}};
constexpr std::array kTranslationBody{BodyKey{.name = "text"}, BodyKey{.name = "from"}, BodyKey{.name = "to"}};
constexpr std::array kDictionaryBody{BodyKey{.name = "query"}};

// Creates a lookup that is answered at once. The order is: check the input, answer a repeated id
// from the stored task, ask for allowance, then store and reply. Nothing is charged here; that
// happens in `confirmLookup`, so a delivery that is never confirmed costs nothing.
StandinResponse createLookup(StandinState& state, StandinAccount& account, const StandinRequest& request)
{
    const auto id = request.json.at("id").get<std::string>();
    const auto word = request.json.at("word").get<std::string>();
    const auto context = request.json.at("context").get<std::string>();
    if (!isIdentifier(id))
        return StandinResponse::badRequest("id", "value");
    // Trimming first means that a word of white space alone counts as zero and is refused.
    const auto wordLength = graphemeCount(trimWhiteSpace(word));
    if (wordLength == 0 || wordLength > kMaxLookupWord)
        return StandinResponse::badRequest("word", "value");
    if (graphemeCount(context) > kMaxLookupContext)
        return StandinResponse::badRequest("context", "value");

    // The same creation sent again after a lost connection gets the same delivery.
    if (const auto* known = state.tasks.findAny(id)) {
        // `findAny` is not limited to this account, so the owner is compared here; an id that
        // another account holds is a conflict. The kind is compared first because the later terms
        // read `detail` keys that are known to exist only for lookups.
        const bool same = known->kind == StandinTaskKind::lookup && known->accountId == account.id
            && known->detail.at("word").get<std::string>() == word
            && known->detail.at("context").get<std::string>() == context;
        if (!same)
            return StandinResponse::error(409, "TASK_CONFLICT");
        if (known->state == "cancelled")
            return StandinResponse::error(409, "TASK_CANCELLED");
        // The stored delivery goes out with its old `deliveryId`, so a confirmation of either
        // reply matches. The allowance is not asked again, so a repeat succeeds even if it has run
        // out since.
        return StandinResponse::json(200, known->detail.at("delivery"));
    }

    // One reading of the clock serves both the allowance check and `createdAt`.
    const auto now = state.nowMs();
    if (!account.canUse(AllowanceKind::lookup, now))
        return StandinResponse::error(402, "QUOTA_EXHAUSTED");
    const auto deliveryId = randomUuid();
    auto delivery = nlohmann::json{{"taskId", id}, {"attempt", 1}, {"deliveryId", deliveryId},
        {"result", explanation(word, context)}, {"policyVersion", kLookupPolicyVersion}};
    // `detail` keeps the raw word and context for the comparison with a repeated creation, the
    // whole delivery for replaying it, and `deliveryId` on its own for `confirmLookup`. The state
    // "answered" is the one from which a confirmation goes on to charge.
    state.tasks.insert({.id = id,
        .kind = StandinTaskKind::lookup,
        .accountId = account.id,
        .state = "answered",
        .createdAt = now,
        .detail = {{"word", word}, {"context", context}, {"deliveryId", deliveryId}, {"delivery", delivery}}});
    return StandinResponse::json(200, delivery);
}

// Confirming charges the one lookup; sent again, it answers with the same receipt and
// charges nothing more.
StandinResponse confirmLookup(StandinState& state, StandinAccount& account, const StandinRequest& request)
{
    const auto& id = request.parameters.at("id");
    if (!isIdentifier(id))
        return StandinResponse::badRequest("id", "value");
    const auto deliveryId = request.json.at("deliveryId").get<std::string>();
    // Searched by account as well as by id, unlike in `createLookup`. A task of another kind is
    // answered in the same way as an absent one.
    auto* task = state.tasks.find(id, account.id);
    if (!task || task->kind != StandinTaskKind::lookup)
        return StandinResponse::error(404, "TASK_NOT_FOUND");
    // Compared before the state, so a wrong `deliveryId` gets neither a receipt nor a charge, even
    // for a lookup already delivered.
    if (task->detail.at("deliveryId").get<std::string>() != deliveryId)
        return StandinResponse::error(409, "DELIVERY_MISMATCH");
    // This has to stay ahead of the charge, as it is what makes a repeated confirmation free.
    if (task->state == "delivered")
        return StandinResponse::json(200, task->receipt);
    if (task->state == "cancelled")
        return StandinResponse::error(409, "TASK_CANCELLED");
    // A refused charge leaves the task "answered", so the same confirmation can succeed later. The
    // state and the receipt change only after the charge went through.
    if (!account.charge(AllowanceKind::lookup, 1, state.nowMs()))
        return StandinResponse::error(402, "QUOTA_EXHAUSTED");
    task->state = "delivered";
    task->receipt = {{"taskId", id}, {"outcome", "delivered"}, {"chargedUnits", 1}};
    return StandinResponse::json(200, task->receipt);
}

// Needs no account and keeps no state. The languages are checked before the text, so a request
// with both wrong reports the language.
StandinResponse translate(const StandinRequest& request)
{
    const auto text = request.json.at("text").get<std::string>();
    const auto from = request.json.at("from").get<std::string>();
    const auto to = request.json.at("to").get<std::string>();
    if (!oneOf(from, kSpokenLanguages) || !oneOf(to, kTargetLanguages) || from == to)
        return StandinResponse::error(400, "UNSUPPORTED_LANGUAGE");
    // The limit below applies to the trimmed text, so white space around it does not count.
    const auto trimmed = trimWhiteSpace(text);
    if (trimmed.empty())
        return StandinResponse::badRequest("text", "value");
    if (graphemeCount(trimmed) > kMaxTranslationInput)
        return StandinResponse::error(413, "TEXT_TOO_LONG");
    const auto result = graphemePrefix(translated(trimmed, from, to), kMaxTranslationCharacters);
    return StandinResponse::json(200, {{"text", result}, {"from", from}, {"to", to}});
}

// Up to three entries: the word itself, then the words it begins, alphabetically; a query
// with other than ASCII letters searches the meanings.
StandinResponse dictionary(const StandinRequest& request)
{
    const auto query = request.json.at("query").get<std::string>();
    const auto wanted = trimWhiteSpace(query);
    // The limit is on the trimmed query, while the reply echoes the query as it was sent.
    if (graphemeCount(wanted) > 60)
        return StandinResponse::badRequest("query", "value");
    std::vector<const LexiconEntry*> found;
    // An empty query is no error: it skips the search and gets an empty list. The check also
    // matters for `all_of` below, which would be true for an empty string, and every word starts
    // with an empty prefix.
    if (!wanted.empty()) {
        const auto lower = asciiLower(wanted);
        // One space, digit or Chinese character is enough to search the meanings instead: "河"
        // finds "bank" and "river", in that order.
        const bool english = std::all_of(wanted.begin(), wanted.end(), [](char c) { return isAsciiLetter(c); });
        // Stems count here, so "books" finds "book" although no lexicon word starts with "books".
        // Being added first, this entry survives the cut to the maximum below.
        if (const auto* exact = english ? findEntry(lower) : nullptr)
            found.push_back(exact);
        for (const auto& entry : lexicon()) {
            const bool matches
                = english ? entry.word.starts_with(lower) : entry.basic.find(wanted) != std::string::npos;
            // A word starts with itself, so without the second test "word" would be listed twice.
            if (matches && std::find(found.begin(), found.end(), &entry) == found.end())
                found.push_back(&entry);
        }
    }
    // Made an array explicitly, since a default json value would be sent as null when nothing is
    // found.
    auto items = nlohmann::json::array();
    for (const auto* entry : found) {
        if (items.size() == kMaxDictionaryItems)
            break;
        items.push_back({{"word", entry->word}, {"phonetic", entry->phonetic}, {"meaning", entry->basic},
            {"sentence", entry->sentence}, {"translation", entry->sentenceTranslation}});
    }
    return StandinResponse::json(200, {{"query", query}, {"items", items}});
}

} // namespace

// The handlers keep a reference to `state`, so it has to outlive the route table. The two lookup
// routes go through `withAccount` because they use an allowance and own tasks; the other two take
// the request alone.
void registerLookupRoutes(RouteTable& routes, StandinState& state)
{
    routes.add("POST", "/v1/lookups", {.body = RequestBody::object, .keys = kLookupBody},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            return createLookup(state, account, request);
        }));
    // The `:id` part is what `confirmLookup` reads as `request.parameters.at("id")`, so the two
    // names have to change together.
    routes.add("POST", "/v1/lookups/:id/ack", {.body = RequestBody::object, .keys = kConfirmationBody},
        withAccount(state, [&state](const StandinRequest& request, StandinAccount& account) {
            return confirmLookup(state, account, request);
        }));
    routes.add("POST", "/v1/translate", {.body = RequestBody::object, .keys = kTranslationBody}, translate);
    routes.add("POST", "/v1/dictionary", {.body = RequestBody::object, .keys = kDictionaryBody}, dictionary);
}

} // namespace velmora::standin
