/*
 * Drives NativeMicrophone from start to stop with a fake capture, permission and clock, on one
 * executor that runs only when a test drains it. Audio played into the capture is encoded on the
 * spot and queued as chunks in a ChunkStream, which the collector reads once the executor runs;
 * the level is set there too. Advancing the clock brings on the silence watchdog, which may reopen
 * the default input once or end the stream. Tests therefore play, drain and advance in a fixed
 * order, and checks made before a drain show what has not yet reached the UI.
 */
#include "audio/NativeMicrophone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>

#include "audio/InputSignal.h"
#include "audio/PCMEncoder.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"
#include "support/ChunkCollector.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeClock.h"
#include "support/FakeMicrophonePermission.h"
#include "support/Log.h"
#include "support/ManualExecutor.h"
#include "voice/MicrophoneError.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioCapture;
using testing::FakeMicrophonePermission;
using Kind = MicrophoneError::Kind;

// Rethrowing is the way to look inside an exception_ptr. Null and an exception of another type
// both give nullopt, so tests that expect a normal end compare the pointer itself with nullptr.
std::optional<Kind> kindOf(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const MicrophoneError& microphone) {
        return microphone.kind();
    } catch (...) {
    }
    return std::nullopt;
}

using Consumer = testing::ChunkCollector;

// The UI executor as the application's GLib one wakes its thread: work posted from outside
// a running handler is a wake; work a handler posts runs in the same turn.
class WakeCountingExecutor {
public:
    WakeCountingExecutor(ManualExecutor& ui, int& wakes) noexcept : m_ui(&ui), m_wakes(&wakes) { }

    [[nodiscard]] asio::execution_context& query(asio::execution::context_t) const noexcept { return m_ui->context(); }
    // asio::post asks for an executor that never blocks. This one reports that it already is,
    // which is why require can return an unchanged copy.
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }
    [[nodiscard]] WakeCountingExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function> void execute(Function&& function) const
    {
        // On the UI thread inside a running handler the loop is awake already, so that post costs
        // no wake; a post from anywhere else counts as one.
        if (!m_ui->context().get_executor().running_in_this_thread())
            ++*m_wakes;
        asio::post(m_ui->context(), std::forward<Function>(function));
    }

    // Asio executors must be comparable. Two of these are equal when they share both the UI
    // executor and the counter.
    bool operator==(const WakeCountingExecutor&) const noexcept = default;

private:
    // Borrowed, as is the counter: both must outlive every copy of the executor. Pointers keep the
    // defaulted comparison usable, since reference members would delete it.
    ManualExecutor* m_ui;
    int* m_wakes;
};

class NativeMicrophoneTest : public ::testing::Test {
protected:
    // Cancels the reader, then destroys the microphone, then drains what they had queued. The
    // drain has to happen here, while the clock, capture and permission that a handler may touch
    // still exist; the members are destroyed only after this body.
    ~NativeMicrophoneTest() override
    {
        consumer.cancel();
        microphone.reset();
        ui.runUntilIdle();
    }

    // 1,024 frames at 48 kHz mono: 341 or 342 samples of output each.
    static std::vector<float> buffer(float value) { return std::vector<float>(1'024, value); }

    void advance(std::chrono::milliseconds by) { clock.advance(by); }

    // Starts a run and attaches the collector. The drain lets the coroutines reach their first
    // wait, so the watchdog's time counts from here and a later advance is measured from the
    // start. It may be called again on the same microphone, without a stop in between.
    std::shared_ptr<ChunkStream> startConsuming()
    {
        auto stream = microphone->start();
        consumer.consume(ui, stream);
        ui.runUntilIdle();
        return stream;
    }

    // Declared first and so destroyed last, since the members below are built on it.
    ManualExecutor ui;
    // The callback drains the UI executor on the clock's behalf, which lets a test check the
    // outcome of a timeout right after advance.
    FakeClock clock{1'700'000'000'000, [this] { ui.runUntilIdle(); }};
    FakeAudioCapture capture;
    FakeMicrophonePermission permission;
    // The UI executor fills both executor parameters, so no second thread takes part. Declared
    // after the fakes it refers to, the microphone is destroyed before them.
    std::unique_ptr<NativeMicrophone> microphone
        = std::make_unique<NativeMicrophone>(ui, ui, capture, permission, clock);
    Consumer consumer;
    std::vector<std::exception_ptr> failures;
};

// The silence watchdog of the default input, as timelines: what the input delivers
// before the first check, between the checks, and what becomes of the recording.
TEST_F(NativeMicrophoneTest, SilenceWatchdogTimelines)
{
    enum class Audio { nothing, zeros, sound };
    // The first check comes 0.8 s after the start and the second 1.2 s after the restart. Sound at
    // a check ends the watching; otherwise the first check reopens the input, and the second goes
    // by sample count and kind of input.
    const struct {
        const char* why;
        MicrophoneSilence::Input input;
        Audio beforeFirstCheck;
        Audio afterRestart;
        std::size_t opens; // 2: restarted once
        std::optional<Kind> end; // nullopt: still recording
        std::vector<std::pair<LogLevel, std::string>> log;
    } cases[] = {
        {"sound at once: never checked again", MicrophoneSilence::Input::builtIn, Audio::sound, Audio::nothing, 1,
            std::nullopt, {}},
        {"sound after the restart", MicrophoneSilence::Input::builtIn, Audio::zeros, Audio::sound, 2, std::nullopt,
            {{LogLevel::standard, "Microphone gave no sound in 0.8 s (samples {first}), restarting the input once"}}},
        {"zeros from the built-in input", MicrophoneSilence::Input::builtIn, Audio::zeros, Audio::zeros, 2,
            Kind::silent,
            {{LogLevel::standard, "Microphone gave no sound in 0.8 s (samples {first}), restarting the input once"},
                {LogLevel::error, "Microphone still gave no sound after a restart (samples {both}, built-in true)"}}},
        {"nothing at all from the built-in input", MicrophoneSilence::Input::builtIn, Audio::nothing, Audio::nothing, 2,
            Kind::unavailable,
            {{LogLevel::standard, "Microphone gave no sound in 0.8 s (samples 0), restarting the input once"},
                {LogLevel::error, "Microphone still gave no sound after a restart (samples 0, built-in true)"}}},
        {"nothing at all from an external input", MicrophoneSilence::Input::external, Audio::nothing, Audio::nothing, 2,
            Kind::unavailable,
            {{LogLevel::standard, "Microphone gave no sound in 0.8 s (samples 0), restarting the input once"},
                {LogLevel::error, "Microphone still gave no sound after a restart (samples 0, built-in false)"}}},
        {"zeros from an external input behind a noise gate", MicrophoneSilence::Input::external, Audio::zeros,
            Audio::zeros, 2, std::nullopt,
            {{LogLevel::standard, "Microphone gave no sound in 0.8 s (samples {first}), restarting the input once"},
                {LogLevel::standard,
                    "External microphone gives only zeros (samples {both}), likely a noise gate; keep recording"}}},
    };
    // What one run's encoder makes of two buffers of zeros; the restart brings a fresh
    // encoder for the second two.
    const auto samplesOf = [](int buffers) {
        PCMEncoder encoder{{48'000, 1, SampleFormat::float32}};
        const auto zeros = buffer(0.0F);
        std::size_t bytes = 0;
        for (int i = 0; i < buffers; ++i)
            bytes += encoder.encode(std::as_bytes(std::span{zeros})).size();
        // The encoder's output is 16-bit, so two bytes make one sample.
        return bytes / 2;
    };
    const auto first = std::to_string(samplesOf(2));
    // Twice the count for two buffers, not the count for four: each run's resampler holds back its
    // own tail, while four buffers through one encoder would lose a tail just once.
    const auto both = std::to_string(2 * samplesOf(2));
    // Copied, not referenced, because the placeholders in the expected log lines are filled in
    // below and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.why);
        for (auto& [level, line] : c.log) {
            if (const auto at = line.find("{first}"); at != std::string::npos)
                line.replace(at, 7, first);
            if (const auto at = line.find("{both}"); at != std::string::npos)
                line.replace(at, 6, both);
        }
        // A capture, log and microphone of its own for each case keep opens and log lines from
        // adding up across the table.
        ScopedLogCapture log;
        FakeAudioCapture input;
        input.defaultInputKind = c.input;
        NativeMicrophone source{ui, ui, input, permission, clock};
        std::vector<std::exception_ptr> told;
        source.onFailure = [&](std::exception_ptr error) { told.push_back(error); };
        Consumer reader;
        reader.consume(ui, source.start());
        ui.runUntilIdle(); // the watchdog starts counting now
        const auto play = [&](Audio audio) {
            if (audio == Audio::nothing)
                return;
            // Playing does not move the clock, so the buffers fall wholly before the next check.
            for (int i = 0; i < 2; ++i)
                input.playFloats(buffer(audio == Audio::sound ? 0.25F : 0.0F));
        };
        play(c.beforeFirstCheck);
        // Stops 1 ms short of the first check: at 799 ms the input must still be the one first
        // opened, and the next millisecond completes the 0.8 s.
        clock.advance(799ms);
        EXPECT_EQ(input.opens().size(), 1U);
        clock.advance(1ms);
        play(c.afterRestart);
        // 1,199 ms and then 1 ms bracket the second check in the same way, at 800 + 1,200 = 2,000
        // ms after the start.
        clock.advance(1'199ms);
        EXPECT_FALSE(reader.ended()) << "nothing is decided before the second check";
        clock.advance(1ms);
        ui.runUntilIdle();
        // Ten more seconds would bring out a second restart or a late verdict, so the counts below
        // are final.
        clock.advance(10s);

        EXPECT_EQ(input.opens().size(), c.opens);
        EXPECT_EQ(reader.ended(), c.end.has_value());
        EXPECT_EQ(kindOf(reader.error()), c.end);
        // An ASSERT, because told.front() below needs an element.
        ASSERT_EQ(told.size(), c.end ? 1U : 0U) << "only the watchdog tells onFailure, once";
        if (c.end) {
            EXPECT_EQ(kindOf(told.front()), c.end);
        }
        EXPECT_TRUE(input.running()) << "ending the stream never stops the capture";
        std::vector<std::pair<LogLevel, std::string>> lines;
        for (const auto& record : log.sink().records()) {
            EXPECT_EQ(record.category, LogCategory::voice);
            lines.emplace_back(record.level, record.message);
        }
        EXPECT_EQ(lines, c.log);
        // Stop and drain while told and reader are alive: onFailure refers to told, and both go
        // out of scope before source does.
        reader.cancel();
        source.stop();
        ui.runUntilIdle();
    }
}

TEST_F(NativeMicrophoneTest, ARestartThatFailsEndsTheStreamAndTellsOnFailure)
{
    microphone->onFailure = [&](std::exception_ptr error) { failures.push_back(error); };
    startConsuming();
    // Set after the start, so that it hits the reopening by the watchdog and not the first open.
    // No audio was played, hence the check at 800 ms finds silence and restarts.
    capture.failNextOpen(std::make_exception_ptr(MicrophoneError{Kind::unavailable}));
    advance(800ms);
    ui.runUntilIdle();
    EXPECT_TRUE(consumer.ended());
    EXPECT_EQ(kindOf(consumer.error()), Kind::unavailable);
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_EQ(kindOf(failures.front()), Kind::unavailable);
}

TEST_F(NativeMicrophoneTest, EncodedAudioArrivesInOrderInChunksOfAtMost32000Bytes)
{
    // At 16 kHz input and output have the same rate: 40,000 samples become about 80,000 bytes, cut
    // as 32,000 + 32,000 + some 16,000.
    capture.format = {16'000, 1, SampleFormat::float32};
    startConsuming();
    std::vector<float> long_(40'000);
    for (std::size_t i = 0; i < long_.size(); ++i)
        long_[i] = (i % 100 < 50) ? 0.25F : -0.25F;
    capture.playFloats(long_);
    ui.runUntilIdle();
    ASSERT_EQ(consumer.chunks().size(), 3U);
    EXPECT_EQ(consumer.chunks()[0].size(), 32'000U);
    EXPECT_EQ(consumer.chunks()[1].size(), 32'000U);
    // An even total means that no 16-bit sample is left half delivered.
    EXPECT_EQ(consumer.bytes() % 2, 0U);
    // The 200 bytes of room, 100 samples, are for what the resampler still holds, as the recording
    // has not been stopped.
    EXPECT_NEAR(static_cast<double>(consumer.bytes()), 80'000.0, 200.0);
    EXPECT_FALSE(consumer.ended());
}

TEST_F(NativeMicrophoneTest, ARecordingEndingInAClickArrivesWholeAtStop)
{
    // 0.2 s of a quiet 440 Hz tone at 48 kHz whose last millisecond is a loud click: the
    // resampler holds back more than that until it is told the input has ended.
    capture.format = {48'000, 1, SampleFormat::float32};
    startConsuming();
    constexpr std::size_t kFrames = 9'600;
    std::vector<float> recording(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i)
        recording[i] = i + 48 >= kFrames
            ? 0.9F
            : 0.1F * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 48'000));
    // Nine full buffers and one of 384 frames; min keeps the last range inside the recording.
    for (std::size_t at = 0; at < kFrames; at += 1'024)
        capture.playFloats({recording.begin() + static_cast<std::ptrdiff_t>(at),
            recording.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1'024, kFrames))});
    // stop has to flush the encoder into the stream before ending it; the click would be missing
    // from the tail otherwise.
    microphone->stop();
    ui.runUntilIdle();

    ASSERT_TRUE(consumer.ended());
    EXPECT_EQ(consumer.error(), nullptr);
    const auto samples = consumer.samples();
    // 48 kHz to 16 kHz is a third: 9,600 frames make 3,200 samples, give or take 2 at the edges.
    EXPECT_NEAR(static_cast<double>(samples.size()), kFrames / 3.0, 2.0);
    // The click: 16 samples at 16 kHz, found in the last 5 ms.
    ASSERT_GE(samples.size(), 80U);
    const auto loudest = std::max_element(samples.end() - 80, samples.end(),
        [](std::int16_t a, std::int16_t b) { return std::abs(int{a}) < std::abs(int{b}); });
    // The click peaks near 0.9 × 32,768 = 29,491 and the tone near 3,277, so passing 25,000 proves
    // that the click itself came through.
    EXPECT_GT(std::abs(int{*loudest}), 25'000);
}

TEST_F(NativeMicrophoneTest, SlicingHandsOverNothingAfterTheSliceTheStreamRefused)
{
    // Room for two chunks, with the error that the stream ends with when a third arrives.
    ChunkStream stream{2, std::make_exception_ptr(MicrophoneError{Kind::backpressure})};
    // 128,006 bytes make four slices of 32,000 and a fifth of 6. The third is refused, so deliver
    // returns false and the count stays at two.
    const std::vector<std::uint8_t> bytes(4 * 32'000 + 6, 1);
    EXPECT_FALSE(NativeMicrophone::deliver(stream, bytes));
    EXPECT_EQ(stream.bufferedCount(), 2U) << "the oldest slices are kept";
    EXPECT_TRUE(stream.isEnded());

    ChunkStream roomy;
    EXPECT_TRUE(NativeMicrophone::deliver(roomy, bytes));
    // With room for all of them the short fifth slice is handed over as well.
    EXPECT_EQ(roomy.bufferedCount(), 5U);
}

TEST_F(NativeMicrophoneTest, AConsumerThatFallsBehindEndsTheStreamWithBackpressure)
{
    const auto stream = microphone->start(); // nobody reads
    // A buffer gives one chunk, or none while the resampler fills its first block.
    for (int i = 0; i < 1'000 && stream->bufferedCount() < 512; ++i)
        ASSERT_TRUE(capture.playFloats(buffer(0.1F)));
    EXPECT_EQ(stream->bufferedCount(), 512U);
    // A full stream is still a live one. It is the 513th chunk, from the next buffer, that ends
    // it.
    EXPECT_FALSE(stream->isEnded());
    capture.playFloats(buffer(0.1F));
    EXPECT_TRUE(stream->isEnded());
    EXPECT_EQ(stream->bufferedCount(), 512U) << "the chunk that did not fit is not kept";
    consumer.consume(ui, stream);
    ui.runUntilIdle();
    EXPECT_EQ(consumer.chunks().size(), 512U) << "everything buffered still arrives";
    // The error comes after the buffered chunks, so a slow reader loses none of the audio accepted
    // before the overflow.
    EXPECT_EQ(kindOf(consumer.error()), Kind::backpressure);
    EXPECT_TRUE(capture.running());
}

TEST_F(NativeMicrophoneTest, LevelFollowsTheAudioAndNothingOfAStoppedRunChangesIt)
{
    int announcements = 0;
    microphone->changed().connect([&] { ++announcements; });
    startConsuming();
    for (int i = 0; i < 4; ++i) // past the resampler's first block
        capture.playFloats(buffer(0.1F));
    EXPECT_EQ(microphone->level().get(), 0.0F) << "set on the UI executor, not on the audio thread";
    ui.runUntilIdle();
    // A constant 0.1 has an rms of 0.1, and the level is seven times the rms: 0.7.
    EXPECT_NEAR(microphone->level().get(), 0.7F, 0.05F);
    EXPECT_GT(announcements, 0);

    capture.playFloats(buffer(0.1F)); // its level is on its way when the run stops
    microphone->onFailure = [&](std::exception_ptr error) { failures.push_back(error); };
    microphone->stop();
    // stop clears the level at once, without waiting for a drain. The check after the drain shows
    // that the update queued by the last buffer does not bring the old level back.
    EXPECT_EQ(microphone->level().get(), 0.0F);
    ui.runUntilIdle();
    EXPECT_EQ(microphone->level().get(), 0.0F);
    EXPECT_TRUE(consumer.ended());
    EXPECT_EQ(consumer.error(), nullptr) << "stop ends the stream normally";
    EXPECT_FALSE(capture.running());

    // Attached only now, so that it records nothing but what the stopped run might still log.
    ScopedLogCapture log;
    // Well past both watchdog checks. A watchdog still alive would find time to log, reopen the
    // input or call onFailure.
    advance(5s);
    EXPECT_TRUE(log.sink().records().empty()) << "the old run's watchdog stays quiet";
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(capture.opens().size(), 1U);
}

// A buffer reaches the UI in one hop, its level and its chunks together; a buffer whose
// hop has not run yet when the recording stops still reaches the consumer before the end.
TEST_F(NativeMicrophoneTest, ABufferWakesTheUiOnceWithItsLevelAndItsChunks)
{
    int wakes = 0;
    const WakeCountingExecutor counted{ui, wakes};
    // Replaces the fixture's microphone by one on the counting executor; the capture is shared,
    // and the old microphone was never started.
    microphone = std::make_unique<NativeMicrophone>(counted, counted, capture, permission, clock);
    consumer.consume(counted, microphone->start());
    ui.runUntilIdle();
    for (int i = 0; i < 4; ++i) // past the resampler's first block
        capture.playFloats(buffer(0.1F));
    ui.runUntilIdle();

    int arrived = 0;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto chunks = consumer.chunks().size();
        // Reset for each buffer, after the previous drain, so that wakes from starting or from
        // earlier buffers are not counted.
        wakes = 0;
        ASSERT_TRUE(capture.playFloats(buffer(0.1F)));
        ui.runUntilIdle();
        // Exactly one, even for a buffer that yields no chunk: posting the level and the chunks
        // apart would give two.
        EXPECT_EQ(wakes, 1);
        // A buffer gives one chunk, or none when the resampler keeps it for its next block.
        ASSERT_LE(consumer.chunks().size(), chunks + 1);
        if (consumer.chunks().size() == chunks + 1) {
            ++arrived;
            EXPECT_NEAR(microphone->level().get(), 0.7F, 0.05F);
        }
    }
    // Up to two of the six buffers may yield nothing, while the resampler fills a block.
    EXPECT_GE(arrived, 4);

    const auto chunks = consumer.chunks().size();
    ASSERT_TRUE(capture.playFloats(buffer(0.1F))); // its hop is still queued
    microphone->stop();
    ui.runUntilIdle();
    // At least one more, not an exact number, since how the buffer and the flushed rest are
    // divided into chunks is left open.
    EXPECT_GE(consumer.chunks().size(), chunks + 1) << "the last buffer and the resampler's rest";
    EXPECT_TRUE(consumer.ended());
    EXPECT_EQ(consumer.error(), nullptr);
    // The queued hop is treated by halves: its chunks belong to the recording and are kept, but
    // its level would overwrite the zero set by stop.
    EXPECT_EQ(microphone->level().get(), 0.0F) << "a stopped run's level is dropped";
}

TEST_F(NativeMicrophoneTest, ALevelOfTheRunBeforeARestartOfStartIsDropped)
{
    startConsuming();
    capture.playFloats(buffer(0.1F));
    // Frees the collector for the second stream. The microphone itself is not stopped, so the
    // second start has to replace a live run.
    consumer.cancel();
    startConsuming(); // the first run's level is still queued
    // The old update ran in the drain of the second startConsuming, when the new run was already
    // current, and had to be recognised as stale.
    EXPECT_EQ(microphone->level().get(), 0.0F);
}

TEST_F(NativeMicrophoneTest, ABrokenDefaultInputEndsTheStreamButKeepsCapturing)
{
    microphone->onFailure = [&](std::exception_ptr error) { failures.push_back(error); };
    startConsuming();
    // The failure reaches the reader through the stream. onFailure stays silent, being kept for
    // the default input's watchdog.
    capture.breakCapture(MicrophoneError{Kind::deviceChanged});
    ui.runUntilIdle();
    EXPECT_EQ(kindOf(consumer.error()), Kind::deviceChanged);
    EXPECT_TRUE(capture.running());
    EXPECT_TRUE(failures.empty());
}

TEST_F(NativeMicrophoneTest, StartFailures)
{
    const struct {
        const char* why;
        MicrophonePermission::State permission;
        std::exception_ptr openError;
        AudioFormat format;
        // Tells how far start got: 0 when the permission refuses before the input is touched, 1
        // when the open itself fails or when the opened input has a format the encoder refuses.
        std::size_t opens;
    } cases[] = {
        {"not authorized", MicrophonePermission::State::denied, nullptr, {48'000, 1, SampleFormat::float32}, 0},
        {"not yet asked", MicrophonePermission::State::undetermined, nullptr, {48'000, 1, SampleFormat::float32}, 0},
        {"no sound server", MicrophonePermission::State::authorized,
            std::make_exception_ptr(MicrophoneError{Kind::unavailable}), {48'000, 1, SampleFormat::float32}, 1},
        {"a format no encoder takes", MicrophonePermission::State::authorized, nullptr, {0, 2, SampleFormat::float32},
            1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FakeAudioCapture input;
        input.format = c.format;
        input.failNextOpen(c.openError);
        permission.current = c.permission;
        NativeMicrophone source{ui, ui, input, permission, clock};
        try {
            (void)source.start();
            ADD_FAILURE() << "started";
        } catch (const MicrophoneError& error) {
            EXPECT_EQ(error.kind(), Kind::unavailable);
        }
        EXPECT_EQ(input.opens().size(), c.opens);
        // The last case matters most here: that input did open, so start has to close it again
        // before the exception leaves.
        EXPECT_FALSE(input.running()) << "a refused start leaves no capture behind";
        // The clock is shared with the fixture's microphone, which is never started in this test,
        // so a pending sleep could come only from the refused start.
        EXPECT_EQ(clock.pendingSleeps(), 0U) << "and no watchdog";
    }
}

TEST_F(NativeMicrophoneTest, ChosenInput)
{
    microphone->onFailure = [&](std::exception_ptr error) { failures.push_back(error); };
    microphone->selectedDeviceUID = "alsa_input.usb-mic";

    // Audio from it: recording goes on past 2 s; a changed format ends it.
    startConsuming();
    // The chosen uid goes to the capture as it is; the default input is opened with an empty
    // string.
    EXPECT_EQ(capture.opens(), std::vector<std::string>{"alsa_input.usb-mic"});
    for (int i = 0; i < 4; ++i)
        capture.playFloats(buffer(0.2F));
    // Beyond the 2 s limit for first audio, which the four buffers have already met.
    advance(3s);
    EXPECT_FALSE(consumer.ended());
    EXPECT_FALSE(consumer.chunks().empty());
    // 2,048 interleaved values are 1,024 stereo frames: rate and sample type stay the same, and
    // the channel count alone makes the format a changed one.
    const std::vector<float> stereo(2'048, 0.2F);
    capture.play(std::as_bytes(std::span{stereo}), AudioFormat{48'000, 2, SampleFormat::float32});
    ui.runUntilIdle();
    EXPECT_EQ(kindOf(consumer.error()), Kind::deviceChanged);
    EXPECT_EQ(capture.opens().size(), 1U) << "never restarted";

    // No audio within 2 s.
    startConsuming();
    // Counted from the new start: the limit falls at exactly 2,000 ms, and a chosen input then
    // ends instead of being reopened.
    advance(1'999ms);
    EXPECT_FALSE(consumer.ended());
    advance(1ms);
    EXPECT_EQ(kindOf(consumer.error()), Kind::unavailable);

    // Unplugged.
    startConsuming();
    capture.breakCapture(MicrophoneError{Kind::deviceChanged});
    ui.runUntilIdle();
    EXPECT_EQ(kindOf(consumer.error()), Kind::deviceChanged);
    EXPECT_TRUE(failures.empty()) << "only the default input's watchdog tells onFailure";

    // An unknown input: its failure passes through.
    capture.failNextOpen(std::make_exception_ptr(MicrophoneError{Kind::unavailable}));
    // A failing first open is thrown by start itself; there is no stream yet to carry it.
    EXPECT_THROW((void)microphone->start(), MicrophoneError);

    // Cleared: the default input again.
    microphone->selectedDeviceUID.clear();
    startConsuming();
    EXPECT_EQ(capture.opens().back(), "");
}

TEST_F(NativeMicrophoneTest, PermissionStates)
{
    using State = MicrophonePermission::State;
    // The answer is set against the state where it must not count: true for denied and restricted,
    // false for authorized. Only an undetermined permission makes a request and takes its answer.
    const struct {
        State state;
        bool answer;
        bool authorized;
        int requests;
        const char* label;
        bool denied;
        bool undetermined;
    } cases[] = {
        {State::authorized, false, true, 0, "已允许", false, false},
        {State::denied, true, false, 0, "未允许", true, false},
        {State::restricted, true, false, 0, "未允许", true, false},
        {State::undetermined, true, true, 1, "尚未申请", false, true},
        {State::undetermined, false, false, 1, "尚未申请", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        permission.current = c.state;
        permission.answer = c.answer;
        // The fake is shared by the cases, so its count has to start again at zero for each.
        permission.requests = 0;
        EXPECT_EQ(microphone->permissionLabel(), c.label);
        EXPECT_EQ(microphone->permissionDenied(), c.denied);
        EXPECT_EQ(microphone->permissionUndetermined(), c.undetermined);
        auto task = Task<bool>::spawn(ui, microphone->authorize());
        ui.runUntilIdle();
        EXPECT_EQ(task.resultForTesting(), c.authorized);
        EXPECT_EQ(permission.requests, c.requests);
    }
}

TEST(InputSignalTest, CountsSamplesUntilSomethingIsHeard)
{
    InputSignal signal;
    // Six bytes are three 16-bit samples; zeros are counted but not heard.
    signal.note(std::vector<std::uint8_t>(6, 0));
    EXPECT_EQ(signal.read().samples, 3);
    EXPECT_FALSE(signal.read().heard);
    // Samples 0 and 1: the smallest value other than zero already counts as heard. The whole
    // buffer is still counted, 3 + 2 = 5.
    signal.note(std::vector<std::uint8_t>{0, 0, 1, 0});
    EXPECT_TRUE(signal.read().heard);
    EXPECT_EQ(signal.read().samples, 5);
    signal.note(std::vector<std::uint8_t>(100, 0));
    EXPECT_EQ(signal.read().samples, 5) << "nothing is counted once sound was heard";
}

} // namespace
} // namespace velmora
