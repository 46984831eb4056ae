/*
 * Decodes a sound file whole into float samples and plays them through a stream made afresh for
 * each play. The connection's lock guards the stream, its drain and the write position, which the
 * caller's thread shares with the server's callbacks. After connecting, the write callback feeds
 * samples as the server asks for them, and once the last is written a drain closes the stream when
 * it has played out. Stopping can cut in at any of these stages, and playing again begins by
 * stopping.
 */
#include "system/PulseSoundPlayer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <pulse/pulseaudio.h>
#include <sndfile.h>

#include "system/PulseConnection.h"

namespace velmora {

namespace {

constexpr pa_usec_t kLatency = 40'000; // microseconds

using SoundFilePtr = std::unique_ptr<SNDFILE, decltype([](SNDFILE* file) { sf_close(file); })>;

class PulseSound final : public PlayableSound {
public:
    PulseSound(
        std::shared_ptr<PulseConnection> connection, std::string name, std::vector<float> samples, pa_sample_spec spec)
        : m_connection(std::move(connection)), m_name(std::move(name)), m_samples(std::move(samples)), m_spec(spec)
    {
    }

    // The stream's callbacks hold a bare pointer to this object, so the stream has to go, under
    // the lock, before the members do.
    ~PulseSound() override
    {
        const PulseConnection::Lock lock{*m_connection};
        stopLocked();
    }

    // Taken up by the next `play`: a stream already connected keeps the volume it started with.
    void setVolume(float volume) override { m_volume = std::clamp(volume, 0.0F, 1.0F); }

    void play() override
    {
        const PulseConnection::Lock lock{*m_connection};
        // A second `play` cuts the first short and starts from the beginning; the two never
        // overlap.
        stopLocked();
        auto* context = m_connection->contextLocked();
        if (!context)
            return; // no sound server: the cue is simply not heard
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
        m_stream = pa_stream_new_with_proplist(context, m_name.c_str(), &m_spec, nullptr, properties);
        pa_proplist_free(properties);
        if (!m_stream)
            return;
        // Reset before the callback can run: left at the end by an earlier play, it would lead
        // straight to the drain.
        m_written = 0;
        pa_stream_set_write_callback(m_stream, &PulseSound::writable, this);
        pa_cvolume volume;
        // PulseAudio's volume scale is cubic, so a linear 0.5 becomes about 79% of the normal
        // volume, which halves the amplitude.
        pa_cvolume_set(&volume, m_spec.channels, pa_sw_volume_from_linear(m_volume));
        // A short buffer: with the server's default of two seconds, a cue shorter than that
        // would wait for its drain before a sound is heard.
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<uint32_t>(-1);
        // For stereo floats at 48 kHz, 40 ms is 1920 frames of 8 bytes, or 15360 bytes. The fields
        // set to all ones leave the choice to the server.
        buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kLatency, &m_spec));
        buffer.prebuf = static_cast<uint32_t>(-1);
        buffer.minreq = static_cast<uint32_t>(-1);
        buffer.fragsize = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(m_stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, &volume, nullptr) < 0)
            stopLocked();
    }

    void stop() override
    {
        const PulseConnection::Lock lock{*m_connection};
        stopLocked();
    }

private:
    // Needs the connection's lock. Works in any state, also with nothing playing, and leaves both
    // pointers null.
    void stopLocked()
    {
        if (m_drain) {
            // Cancelled first, so that `drained` is not called for a stream that is being torn
            // down.
            pa_operation_cancel(m_drain);
            pa_operation_unref(m_drain);
            m_drain = nullptr;
        }
        if (!m_stream)
            return;
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        // Cork and flush are only valid on a ready stream. The flush drops what the server has
        // already buffered, which would otherwise still be heard.
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY) {
            if (auto* cork = pa_stream_cork(m_stream, 1, nullptr, nullptr))
                pa_operation_unref(cork);
            if (auto* flush = pa_stream_flush(m_stream, nullptr, nullptr))
                pa_operation_unref(flush);
        }
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    // Audio thread, lock held: hands the server what it asks for, then lets the stream
    // play out and closes it.
    static void writable(pa_stream* stream, size_t requested, void* data)
    {
        auto* self = static_cast<PulseSound*>(data);
        const auto total = self->m_samples.size() * sizeof(float);
        // With 20000 bytes in all, 15360 written and 8000 requested, 4640 are left to write, and
        // the drain follows in the same call.
        const auto length = std::min(requested, total - self->m_written);
        if (length > 0) {
            // With no free callback the library copies the data.
            pa_stream_write(stream, reinterpret_cast<const char*>(self->m_samples.data()) + self->m_written, length,
                nullptr, 0, PA_SEEK_RELATIVE);
            self->m_written += length;
        }
        if (self->m_written == total && !self->m_drain) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            self->m_drain = pa_stream_drain(stream, &PulseSound::drained, self);
        }
    }

    static void drained(pa_stream* stream, int, void* data)
    {
        auto* self = static_cast<PulseSound*>(data);
        if (self->m_stream != stream)
            return;
        // A finished drain needs only its reference dropped; cleared here, it is not cancelled by
        // `stopLocked`.
        if (self->m_drain) {
            pa_operation_unref(self->m_drain);
            self->m_drain = nullptr;
        }
        self->stopLocked();
    }

    std::shared_ptr<PulseConnection> m_connection;
    std::string m_name;
    std::vector<float> m_samples; // interleaved
    pa_sample_spec m_spec;
    float m_volume = 1.0F;
    pa_stream* m_stream = nullptr;
    pa_operation* m_drain = nullptr;
    std::size_t m_written = 0; // bytes
};

} // namespace

PulseSoundPlayer::PulseSoundPlayer(std::shared_ptr<PulseConnection> connection) : m_connection(std::move(connection))
{
}

// Returns null for a file that cannot be opened, is empty or has a format the server would not
// take.
std::shared_ptr<PlayableSound> PulseSoundPlayer::load(const std::filesystem::path& file)
{
    SF_INFO info{};
    const SoundFilePtr sound{sf_open(file.c_str(), SFM_READ, &info)};
    // These bounds also make the narrowing casts to the sample spec below lossless.
    if (!sound || info.frames <= 0 || info.channels <= 0 || info.channels > static_cast<int>(PA_CHANNELS_MAX)
        || info.samplerate <= 0 || static_cast<unsigned>(info.samplerate) > PA_RATE_MAX)
        return nullptr;
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    // A file that ends before its declared length is refused rather than played with silence at
    // its end.
    if (sf_readf_float(sound.get(), samples.data(), info.frames) != info.frames)
        return nullptr;
    const pa_sample_spec spec{
        PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(info.samplerate), static_cast<uint8_t>(info.channels)};
    const auto stem = file.stem().string();
    return std::make_shared<PulseSound>(m_connection, stem, std::move(samples), spec);
}

} // namespace velmora
