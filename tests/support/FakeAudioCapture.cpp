/*
 * Plays the sound server's side of a capture. Opening creates a run that registers itself with its
 * owner, and the play and break calls reach the callbacks of that run directly, on the caller's
 * thread. The run keeps a reference to its owner, so the fake must outlive every run it gave out.
 */
#include "support/FakeAudioCapture.h"

#include <cstring>
#include <utility>

namespace velmora::testing {

class FakeAudioCapture::FakeRun final : public AudioCapture::Run {
public:
    FakeRun(FakeAudioCapture& owner, Callbacks callbacks, AudioFormat format)
        : m_owner(owner), callbacks(std::move(callbacks)), m_format(format)
    {
        m_owner.m_running = this;
    }
    ~FakeRun() override
    {
        // A newer run may have taken the place while this one lived; destroying the older must not
        // unregister the newer.
        if (m_owner.m_running == this)
            m_owner.m_running = nullptr;
    }
    [[nodiscard]] AudioFormat format() const override { return m_format; }

    FakeAudioCapture& m_owner;
    Callbacks callbacks;
    AudioFormat m_format;
};

std::unique_ptr<AudioCapture::Run> FakeAudioCapture::open(const std::string& deviceUid, Callbacks callbacks)
{
    // Recorded before the scripted error is thrown, so failed opens are listed too.
    m_opens.push_back(deviceUid);
    // The exchange clears the error, so one scripted failure affects one open.
    if (auto error = std::exchange(m_openError, nullptr))
        std::rethrow_exception(error);
    return std::make_unique<FakeRun>(*this, std::move(callbacks), format);
}

bool FakeAudioCapture::play(std::span<const std::byte> samples)
{
    return m_running && play(samples, m_running->format());
}

bool FakeAudioCapture::play(std::span<const std::byte> samples, const AudioFormat& as)
{
    if (!m_running)
        return false;
    m_running->callbacks.onBuffer(as, samples);
    return true;
}

bool FakeAudioCapture::playFloats(const std::vector<float>& samples)
{
    // Passes the floats' raw bytes, 4 for each sample, under the run's own format, so that format
    // should be float32.
    return play(std::as_bytes(std::span{samples}));
}

bool FakeAudioCapture::breakCapture(MicrophoneError error)
{
    if (!m_running)
        return false;
    m_running->callbacks.onBroken(error);
    return true;
}

} // namespace velmora::testing
