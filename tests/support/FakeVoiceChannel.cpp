/*
 * Plays the service's end of a voice stream. Most operations note their name in one shared journal
 * and then wait in a HeldCalls of their own until the test answers; cancel and close instead break
 * whatever is waiting and return. As asio awaitables start only when awaited, a call that is made
 * but not awaited leaves no record.
 */
#include "support/FakeVoiceChannel.h"

#include <algorithm>
#include <utility>

#include "client/ConsumerServiceClient.h"

namespace velmora::testing {

Awaitable<void> FakeVoiceChannel::connect()
{
    // Noted before the wait, so a test can see that the call was made while it is still held.
    m_calls.emplace_back("connect");
    co_await connects.hold();
}

Awaitable<std::optional<VoiceUpdate>> FakeVoiceChannel::receive()
{
    m_calls.emplace_back("receive");
    co_return co_await receives.hold();
}

Awaitable<void> FakeVoiceChannel::sendAudio(AudioChunk chunk)
{
    m_calls.emplace_back("audio");
    // Kept before the send is answered, so audio() also holds chunks whose send later fails.
    m_audio.push_back(std::move(chunk));
    co_await audioSends.hold();
}

Awaitable<void> FakeVoiceChannel::finish()
{
    m_calls.emplace_back("finish");
    co_await finishes.hold();
}

Awaitable<void> FakeVoiceChannel::confirmDelivery(std::string deliveryId)
{
    m_calls.push_back("ack " + deliveryId);
    co_await confirmations.hold();
}

Awaitable<void> FakeVoiceChannel::cancel()
{
    m_calls.emplace_back("cancel");
    endWaitingCalls();
    co_return;
}

Awaitable<void> FakeVoiceChannel::close()
{
    m_calls.emplace_back("close");
    endWaitingCalls();
    co_return;
}

std::size_t FakeVoiceChannel::count(const std::string& call) const
{
    // Compares whole entries: a confirmation is counted by "ack " and its id, and "ack" alone
    // finds none.
    return static_cast<std::size_t>(std::count(m_calls.begin(), m_calls.end(), call));
}

void FakeVoiceChannel::endWaitingCalls()
{
    // As on a real socket: a wait for the next frame breaks, and so does every send that
    // was still under way.
    receives.failAll(std::make_exception_ptr(ConsumerServiceError{ConsumerServiceError::Kind::network}));
    // One exception object serves all four groups, while receive above gets its own kind, so a
    // caller can tell a broken wait from a broken request.
    const auto broken = std::make_exception_ptr(ConsumerServiceError{ConsumerServiceError::Kind::invalidResponse});
    connects.failAll(broken);
    audioSends.failAll(broken);
    finishes.failAll(broken);
    confirmations.failAll(broken);
}

} // namespace velmora::testing
