// The recording cues played on a real sound server, heard through the null output's
// monitor: the volume reaches the samples, and ending a recording cuts the start cue off
// before the end cue plays.
#include "system/PulseSoundPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio/RecordingCues.h"
#include "support/PulseTestServer.h"
#include "system/PulseAudioCapture.h"
#include "system/PulseConnection.h"

namespace velmora {
namespace {

using testing::PulseTestServer;

std::filesystem::path cueFile(const std::string& name)
{
    // The name's bytes are copied one by one into a u8string, so the path constructor takes them
    // as UTF-8 and the Chinese cue names keep their spelling.
    return std::filesystem::path{VELMORA_CUE_FOLDER} / std::filesystem::path{std::u8string{name.begin(), name.end()}};
}

// Returns the largest absolute sample of the file over all channels, or 0 when it cannot be
// opened. The volume check divides by this, so a cue that does not open gives an infinite ratio
// there and fails the test.
float filePeak(const std::filesystem::path& file)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound)
        return 0;
    // A frame holds one sample for each channel, so the buffer needs frames times channels floats,
    // while sf_readf_float below is given its count in frames.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(sound, samples.data(), info.frames);
    sf_close(sound);
    float peak = 0;
    for (const auto sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

// Polls a condition of the sound server until it holds or the bound passes.
template <typename Condition> bool eventually(Condition condition)
{
    // The steady clock keeps the ten-second bound unaffected by changes to the system time. The
    // condition is asked again without a pause, so a stream that shows only briefly is less likely
    // to be missed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
    }
    return false;
}

// What the null output plays, as its monitor hears it.
class MonitorRecording {
public:
    MonitorRecording(AudioCapture& capture, const std::string& monitor)
    {
        AudioCapture::Callbacks callbacks;
        // The callback captures this, so the object must stay where it was built; the mutex member
        // already rules out copying and moving. It is set up before open, so the first buffer
        // delivered finds it in place.
        callbacks.onBuffer = [this](const AudioFormat&, std::span<const std::byte> bytes) {
            const std::lock_guard lock{m_mutex};
            const auto count = bytes.size() / sizeof(float);
            for (std::size_t i = 0; i < count; ++i) {
                // Copying the bytes out avoids reading a float through a pointer that may not be
                // aligned for it. The buffer is taken to be 32-bit floats whatever format is
                // passed in.
                float sample = 0;
                std::memcpy(&sample, bytes.data() + i * sizeof(float), sizeof(float));
                // Silence before the cue does not count as heard: the position of the first
                // non-zero sample is kept once, and heardFor measures from there.
                if (sample != 0 && !m_firstSound)
                    m_firstSound = m_samples;
                m_samples += 1;
                m_peak = std::max(m_peak, std::abs(sample));
            }
        };
        callbacks.onBroken = [](const MicrophoneError&) {};
        m_run = capture.open(monitor, std::move(callbacks));
        // Set after open without the lock, because the callback uses neither value; heardFor reads
        // them on the thread that built the object.
        m_channels = static_cast<std::size_t>(m_run->format().channels);
        m_rate = static_cast<std::size_t>(m_run->format().sampleRate);
    }

    // Whether `seconds` of sound and what follows it have been heard.
    bool heardFor(double seconds)
    {
        const std::lock_guard lock{m_mutex};
        // m_samples counts the values of all channels, so the frames wanted are multiplied by the
        // channels. For 0.5 seconds at 48,000 Hz in stereo that is 24,000 frames, or 48,000
        // samples after the first sound.
        return m_firstSound && m_samples - *m_firstSound >= static_cast<std::size_t>(seconds * m_rate) * m_channels;
    }
    float peak()
    {
        const std::lock_guard lock{m_mutex};
        return m_peak;
    }

private:
    std::mutex m_mutex;
    std::size_t m_samples = 0;
    std::optional<std::size_t> m_firstSound;
    float m_peak = 0;
    std::size_t m_channels = 1;
    std::size_t m_rate = 48'000;
    // Declared last so that it is destroyed first, while the mutex and the counters its callback
    // uses still exist.
    std::unique_ptr<AudioCapture::Run> m_run;
};

class RecordingCuesPlaybackTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the server is there before the
    // connection is asked for and outlasts the capture and the player.
    PulseTestServer server;
    std::shared_ptr<PulseConnection> connection = PulseConnection::shared();
    PulseAudioCapture capture{connection};
    PulseSoundPlayer player{connection};
};

TEST_F(RecordingCuesPlaybackTest, TheStartCuePlaysAtTheChosenVolume)
{
    const auto cues = RecordingCues::create(player, VELMORA_CUE_FOLDER, "暖键", 80);
    ASSERT_NE(cues, nullptr);
    // Listening starts before the cue does, so its beginning is not missed.
    MonitorRecording heard{capture, server.sinkMonitor()};
    cues->began();
    ASSERT_TRUE(eventually([&] { return heard.heardFor(0.5); }));
    // A volume of 80 should scale each sample by 0.8: a file peaking at 0.5 should be heard at
    // 0.4, give or take 0.01. The peak compared is the one heard so far, so the cue's loudest
    // sample has to come within that time.
    EXPECT_NEAR(heard.peak() / filePeak(cueFile("暖键-开始.wav")), 0.8, 0.02);
}

TEST_F(RecordingCuesPlaybackTest, EndingCutsTheStartCueOffBeforeTheEndCuePlays)
{
    const auto cues = RecordingCues::create(player, VELMORA_CUE_FOLDER, "轻风", 100);
    ASSERT_NE(cues, nullptr);
    cues->began();
    // Ending waits until the server lists the start cue's stream; otherwise there might be nothing
    // to cut off yet.
    ASSERT_TRUE(eventually([&] {
        const auto playing = server.sinkInputNames();
        return std::find(playing.begin(), playing.end(), "轻风-开始") != playing.end();
    }));
    cues->ended();
    std::vector<std::string> playing;
    ASSERT_TRUE(eventually([&] {
        // The list is kept outside the lambda, so the check below looks at the very snapshot that
        // first showed the end cue. Asking again later could miss a moment when both streams were
        // present.
        playing = server.sinkInputNames();
        return std::find(playing.begin(), playing.end(), "轻风-结束") != playing.end();
    }));
    EXPECT_EQ(playing, std::vector<std::string>{"轻风-结束"}) << "the start cue's stream is gone first";
    cues->stop();
    EXPECT_TRUE(eventually([&] { return server.sinkInputNames().empty(); }));
}

TEST_F(RecordingCuesPlaybackTest, FilesThatAreNoSoundGiveNoCues)
{
    const auto folder = std::filesystem::temp_directory_path() / "velmora-cue-check";
    std::filesystem::create_directories(folder);
    for (const auto& name : {"水滴-开始.wav", "水滴-结束.wav"}) {
        const std::string text{name};
        // Overwriting lets the copy succeed when an earlier run left its folder behind.
        std::filesystem::copy_file(cueFile(text),
            folder / std::filesystem::path{std::u8string{text.begin(), text.end()}},
            std::filesystem::copy_options::overwrite_existing);
    }
    // The intact pair is accepted first, which ties the later refusal to the damaged end cue and
    // not to the folder or the name.
    EXPECT_NE(RecordingCues::create(player, folder, "水滴", 50), nullptr);
    {
        // The inner block closes the stream, so the damaged text is on disk before the cues are
        // created again.
        std::ofstream broken{folder / std::filesystem::path{u8"水滴-结束.wav"}, std::ios::trunc};
        broken << "RIFF but not a sound";
    }
    EXPECT_EQ(RecordingCues::create(player, folder, "水滴", 50), nullptr);
    EXPECT_EQ(player.load(folder / "missing.wav"), nullptr);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace velmora
