/*
 * Keeps a set of contents and a change count for each selection. A selection not used before
 * starts empty with count 0. Starting from there, setText returns 1 and a restore then moves the
 * count to 2: putting old contents back is a change as well.
 */
#include "support/FakeClipboard.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::testing {

// Raises the change count but not the write count, which covers only setText and restore.
void FakeClipboard::copyElsewhere(Selection selection, SavedClipboard contents)
{
    auto& held = m_held[selection];
    held.contents = std::move(contents);
    ++held.count;
}

Awaitable<SavedClipboard> FakeClipboard::save(Selection selection)
{
    ++m_saves;
    if (m_onSave)
        m_onSave();
    // The forms arrive later, as from another application: the task suspends here.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // Read after the suspension, so a copy made by the hook or during the wait is what gets saved.
    co_return m_held[selection].contents;
}

Awaitable<std::uint64_t> FakeClipboard::setText(Selection selection, std::string text)
{
    ++m_writes;
    auto& held = m_held[selection];
    held.contents = {{"UTF8_STRING", text}, {"STRING", text}, {"TEXT", text}, {"text/plain;charset=utf-8", text}};
    co_return ++held.count;
}

void FakeClipboard::restore(Selection selection, const SavedClipboard& saved)
{
    ++m_writes;
    auto& held = m_held[selection];
    held.contents = saved;
    ++held.count;
}

} // namespace velmora::testing
