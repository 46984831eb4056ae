#include "system/PulseAudioCapture.h"

#include <optional>
#include <utility>

#include <pulse/pulseaudio.h>

#include "audio/AudioGatherer.h"
#include "support/Log.h"
#include "system/PulseConnection.h"

namespace velmora {

namespace {

struct SourceFacts {
    pa_sample_spec spec{};
    pa_channel_map map{};
    std::string bus;
    bool monitor = false; // the sound of an output, not an input
};

// Lock held. The facts of one source by name ("@DEFAULT_SOURCE@" for the default);
// nothing when it does not exist or the server does not answer.
std::optional<SourceFacts> sourceFacts(PulseConnection& connection, pa_context* context, const std::string& name)
{
    struct Query {
        PulseConnection* connection;
        std::optional<SourceFacts> facts;
    } query{&connection, std::nullopt};
    auto* operation = pa_context_get_source_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* query = static_cast<Query*>(data);
            if (eol == 0 && info) {
                SourceFacts facts;
                facts.spec = info->sample_spec;
                facts.map = info->channel_map;
                if (const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS))
                    facts.bus = bus;
                facts.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                query->facts = std::move(facts);
            }
            query->connection->signal();
        },
        &query);
    if (!connection.awaitLocked(operation))
        return std::nullopt;
    return query.facts;
}

MicrophoneError unavailable()
{
    return MicrophoneError{MicrophoneError::Kind::unavailable};
}

class PulseRun final : public AudioCapture::Run {
public:
    PulseRun(std::shared_ptr<PulseConnection> connection, AudioCapture::Callbacks callbacks, AudioFormat format,
        bool followsDefault)
        : m_connection(std::move(connection)), m_callbacks(std::move(callbacks)), m_format(format),
          m_followsDefault(followsDefault)
    {
    }

    ~PulseRun() override
    {
        if (!m_stream)
            return;
        const PulseConnection::Lock lock{*m_connection};
        // The last piece of the recording is handed on, not left in the gatherer.
        m_gatherer.flush([this](std::span<const std::byte> buffer) { hand(buffer); });
        closeLocked();
    }

    [[nodiscard]] AudioFormat format() const override { return m_format; }

    // Lock held. Throws MicrophoneError unavailable when the server refuses the stream.
    void connectLocked(
        pa_context* context, const pa_sample_spec& spec, const pa_channel_map& map, const std::string& uid)
    {
        m_stream = pa_stream_new(context, "Velmora microphone", &spec, &map);
        if (!m_stream)
            throw unavailable();
        pa_stream_set_state_callback(m_stream, &PulseRun::stateChanged, this);
        pa_stream_set_read_callback(m_stream, &PulseRun::readable, this);
        pa_stream_set_moved_callback(m_stream, &PulseRun::moved, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(-1);
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(PulseAudioCapture::kFragmentFrames * m_format.bytesPerFrame());
        auto flags = PA_STREAM_ADJUST_LATENCY;
        if (!uid.empty())
            flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, uid.empty() ? nullptr : uid.c_str(), &attributes, flags) < 0)
            throw unavailable();
        m_connection->waitLocked([this] {
            const auto state = pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            throw unavailable();
        m_ready = true;
    }

    // Lock held. No callback of this run runs after it.
    void closeLocked()
    {
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

private:
    void broken()
    {
        if (!m_ready || m_broken)
            return;
        m_broken = true;
        try {
            m_callbacks.onBroken(MicrophoneError{MicrophoneError::Kind::deviceChanged});
        } catch (...) {
        }
    }

    static void stateChanged(pa_stream* stream, void* data)
    {
        auto* self = static_cast<PulseRun*>(data);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            self->broken(); // the input was removed, or the server went away
        self->m_connection->signal();
    }

    static void moved(pa_stream*, void* data)
    {
        auto* self = static_cast<PulseRun*>(data);
        // The default input changed, or the one recorded from went away and the server
        // moved the stream on: the user is no longer heard through the input the
        // recording began with.
        if (self->m_followsDefault)
            self->broken();
    }

    void hand(std::span<const std::byte> buffer)
    {
        try {
            m_callbacks.onBuffer(m_format, buffer);
        } catch (...) {
        }
    }

    static void readable(pa_stream* stream, size_t, void* data)
    {
        auto* self = static_cast<PulseRun*>(data);
        const auto frameBytes = self->m_format.bytesPerFrame();
        const auto hand = [self](std::span<const std::byte> buffer) { self->hand(buffer); };
        while (pa_stream_readable_size(stream) > 0) {
            const void* samples = nullptr;
            size_t length = 0;
            if (pa_stream_peek(stream, &samples, &length) < 0 || length == 0)
                return;
            if (samples) {
                const auto whole = length - length % frameBytes;
                self->m_gatherer.add(std::span{static_cast<const std::byte*>(samples), whole}, hand);
            } else {
                self->m_gatherer.flush(hand); // a hole (lost audio): what came before it goes on
            }
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<PulseConnection> m_connection;
    AudioCapture::Callbacks m_callbacks;
    AudioFormat m_format;
    // The server hands on its input's pieces (a pipe input's are 10 ms): the microphone
    // gets buffers of the fragment it asked for.
    AudioGatherer m_gatherer{static_cast<std::size_t>(m_format.bytesPerFrame()), PulseAudioCapture::kFragmentFrames};
    bool m_followsDefault;
    pa_stream* m_stream = nullptr;
    bool m_ready = false;
    bool m_broken = false;
};

} // namespace

PulseAudioCapture::PulseAudioCapture(std::shared_ptr<PulseConnection> connection) : m_connection(std::move(connection))
{
}

std::unique_ptr<AudioCapture::Run> PulseAudioCapture::open(const std::string& deviceUid, Callbacks callbacks)
{
    const PulseConnection::Lock lock{*m_connection};
    auto* context = m_connection->contextLocked();
    if (!context)
        throw unavailable();
    const auto facts = sourceFacts(*m_connection, context, deviceUid.empty() ? "@DEFAULT_SOURCE@" : deviceUid);
    // Without a microphone the server makes an output's monitor the default input: that
    // would transcribe whatever is playing. It is no microphone.
    if (!facts || (deviceUid.empty() && facts->monitor)) {
        if (facts)
            logDefault(LogCategory::voice, "The default input is an output's monitor: no microphone");
        throw unavailable();
    }
    pa_sample_spec spec = facts->spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    const AudioFormat format{static_cast<int>(spec.rate), static_cast<int>(spec.channels), SampleFormat::float32};
    auto run = std::make_unique<PulseRun>(m_connection, std::move(callbacks), format, deviceUid.empty());
    try {
        run->connectLocked(context, spec, facts->map, deviceUid);
    } catch (...) {
        run->closeLocked(); // under this lock, so its destructor has nothing left to do
        throw;
    }
    return run;
}

MicrophoneSilence::Input PulseAudioCapture::defaultInput()
{
    const PulseConnection::Lock lock{*m_connection};
    auto* context = m_connection->contextLocked();
    if (!context)
        return MicrophoneSilence::Input::builtIn;
    const auto facts = sourceFacts(*m_connection, context, "@DEFAULT_SOURCE@");
    if (!facts || facts->bus == "pci")
        return MicrophoneSilence::Input::builtIn;
    return MicrophoneSilence::Input::external;
}

} // namespace velmora
