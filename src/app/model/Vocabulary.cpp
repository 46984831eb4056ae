/*
 * Keeps one optional open book and republishes its entries after every open, close, addition, mark
 * or removal, so readers see a copy of the list rather than the book itself. Changes to an open
 * book follow one path: run the operation, turn its result or exception into a message, then
 * publish. With no book open those calls return early without a message. The list, the message and
 * the navigation request are all built on the same change signal, while the version is a plain
 * counter beside them.
 */
#include "app/model/Vocabulary.h"

#include <utility>

#include "support/Digest.h"

namespace velmora {

Vocabulary::Vocabulary(ChangeSignal& changed, VocabularyServices services)
    : m_services(std::move(services)), m_entries(changed), m_message(changed), m_navigateRequest(changed)
{
}

void Vocabulary::publishEntries()
{
    // With no book this publishes an empty list, which is how closing clears the page.
    m_entries = m_book ? m_book->entries() : std::vector<VocabularyEntry>{};
    ++m_version;
}

void Vocabulary::tell(VocabularyMessage::Kind kind, std::string word, std::size_t count)
{
    m_message = VocabularyMessage{.id = randomUuid(), .kind = kind, .word = std::move(word), .count = count};
}

void Vocabulary::open(const std::string& accountID, bool persistent)
{
    std::optional<std::filesystem::path> file;
    if (persistent && m_services.base) {
        // The base may also yield no folder. The file then stays unset and the book is opened
        // without one, just as for a non-persistent account.
        if (const auto base = m_services.base())
            file = VocabularyBook::file(accountID, *base);
    }
    // The new book is built before the old one is released, so a throwing constructor leaves the
    // previous book and its published entries in place.
    m_book = std::make_unique<VocabularyBook>(std::move(file));
    publishEntries();
}

void Vocabulary::close()
{
    m_book.reset();
    publishEntries();
}

void Vocabulary::show()
{
    m_navigateRequest = NavigateRequest{.id = randomUuid(), .page = "dictionary", .tab = "vocab"};
    if (m_services.activation) {
        m_services.activation->bringToFront();
        (void)m_services.activation->presentMainWindow();
    }
}

void Vocabulary::addLookup()
{
    if (!m_services.lookup)
        return;
    const auto& lookup = *m_services.lookup;
    const auto& result = lookup.result();
    if (!m_book || !result)
        return;
    const auto word = result->word;
    add(word, [&] {
        return m_book->add(
            word, result->phonetic, result->basicMeaning, result->meaning, lookup.context(), result->translation);
    });
}

void Vocabulary::addDictionaryItem(const DictionaryItem& item)
{
    if (!m_book)
        return;
    add(item.word, [&] {
        // A dictionary item has a single meaning, so it fills both the basic and the full meaning
        // that addLookup passes separately.
        return m_book->add(item.word, item.phonetic, item.meaning, item.meaning, item.sentence, item.translation);
    });
}

void Vocabulary::add(const std::string& word, const std::function<VocabularyAddOutcome()>& addition)
{
    using Kind = VocabularyMessage::Kind;
    // Nothing derived from std::exception leaves this method: a full book gets its own message and
    // other failures become notSaved. Both go out without the word.
    try {
        switch (addition()) {
        case VocabularyAddOutcome::added:
            tell(Kind::added, word);
            break;
        case VocabularyAddOutcome::contextAdded:
            tell(Kind::contextAdded, word);
            break;
        case VocabularyAddOutcome::alreadySaved:
            tell(Kind::alreadySaved, word);
            break;
        }
    } catch (const VocabularyError& error) {
        tell(error.kind == VocabularyError::Kind::full ? Kind::full : Kind::notSaved);
    } catch (const std::exception&) {
        tell(Kind::notSaved);
    }
    publishEntries();
}

void Vocabulary::setMastered(const std::string& id, bool mastered)
{
    if (!m_book)
        return;
    try {
        m_book->setMastered(mastered, id);
        tell(mastered ? VocabularyMessage::Kind::mastered : VocabularyMessage::Kind::unmastered);
    } catch (const std::exception&) {
        tell(VocabularyMessage::Kind::notSaved);
    }
    publishEntries();
}

void Vocabulary::remove(const std::string& id)
{
    if (!m_book)
        return;
    // The word has to be fetched before the removal, because the entry is gone when the message is
    // made. An id that matches no entry leaves it empty.
    std::string word;
    for (const auto& entry : m_book->entries()) {
        if (entry.id == id) {
            word = entry.word;
            break;
        }
    }
    try {
        m_book->remove(id);
        tell(VocabularyMessage::Kind::removed, std::move(word));
    } catch (const std::exception&) {
        tell(VocabularyMessage::Kind::notSaved);
    }
    publishEntries();
}

void Vocabulary::copyAll()
{
    if (!m_book || m_book->entries().empty())
        return;
    if (m_services.copy)
        m_services.copy(m_book->exportText());
    tell(VocabularyMessage::Kind::copied, {}, m_book->entries().size());
}

} // namespace velmora
