// Writes the recording cues: for each of the four styles a start and an end sound, short
// 48 kHz mono 16-bit WAV files synthesised here, so no sound is downloaded or checked in.
//
//   velmora-cuesounds <folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <sndfile.h>

namespace {

constexpr int kRate = 48'000;
constexpr double kPeak = 0.5; // headroom: a cue never clips, whatever the volume

using Shape = std::function<double(double t)>; // seconds → sample before normalising

double tone(double frequency, double t)
{
    return std::sin(2.0 * std::numbers::pi * frequency * t);
}

// A soft attack and an exponential decay, so no cue clicks at either end.
double envelope(double t, double length, double decay)
{
    const double attack = std::min(1.0, t / 0.005);
    const double release = std::min(1.0, (length - t) / 0.01);
    return attack * std::max(0.0, release) * std::exp(-t * decay);
}

std::vector<float> render(double length, const Shape& shape)
{
    const auto frames = static_cast<std::size_t>(length * kRate);
    std::vector<float> samples(frames);
    double peak = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double value = shape(static_cast<double>(i) / kRate);
        samples[i] = static_cast<float>(value);
        peak = std::max(peak, std::abs(value));
    }
    for (auto& sample : samples)
        sample = static_cast<float>(sample / peak * kPeak);
    return samples;
}

// Two notes one after the other, warm with a soft second harmonic.
Shape warmKey(double first, double second)
{
    return [=](double t) {
        const double f = t < 0.09 ? first : second;
        const double local = t < 0.09 ? t : t - 0.09;
        return envelope(local, 0.09 + 0.16, 18.0) * (tone(f, t) + 0.3 * tone(2 * f, t));
    };
}

// A hollow knock: inharmonic partials that die away fast.
Shape woodKnock(double base)
{
    return [=](double t) {
        return envelope(t, 0.18, 30.0) * (tone(base, t) + 0.5 * tone(base * 2.76, t) + 0.2 * tone(base * 5.4, t));
    };
}

// A drop: a sine whose pitch glides.
Shape waterDrop(double from, double to)
{
    return [=](double t) {
        const double length = 0.16;
        const double f = from * std::pow(to / from, std::min(t / length, 1.0));
        // The phase of a gliding tone is the integral of its frequency.
        const double k = std::log(to / from) / length;
        const double phase
            = t < length ? from * (std::exp(k * t) - 1) / k : from * (std::exp(k * length) - 1) / k + f * (t - length);
        return envelope(t, 0.22, 14.0) * std::sin(2.0 * std::numbers::pi * phase);
    };
}

// A breath of noise swelling and fading, brightening (start) or darkening (end).
Shape breeze(bool rising)
{
    auto state = std::make_shared<std::uint32_t>(0x12345678U);
    auto low = std::make_shared<double>(0.0);
    return [=](double t) {
        *state = *state * 1'664'525U + 1'013'904'223U; // a fixed sequence: the same file every build
        const double noise = static_cast<double>(*state >> 8) / static_cast<double>(1U << 24) * 2.0 - 1.0;
        const double brightness = rising ? 0.05 + 0.25 * t / 0.35 : 0.3 - 0.25 * t / 0.35;
        *low += brightness * (noise - *low);
        const double swell = std::sin(std::numbers::pi * std::min(t / 0.35, 1.0));
        return swell * *low;
    };
}

bool write(const std::filesystem::path& file, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!out)
        return false;
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool whole = sf_writef_float(out, samples.data(), frames) == frames;
    return sf_close(out) == 0 && whole;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder{argv[1]};
    std::filesystem::create_directories(folder);
    const struct {
        const char* style;
        double length;
        Shape start;
        Shape finish;
    } cues[] = {
        {"暖键", 0.25, warmKey(523.25, 783.99), warmKey(783.99, 523.25)},
        {"木语", 0.18, woodKnock(660.0), woodKnock(440.0)},
        {"水滴", 0.22, waterDrop(700.0, 1'400.0), waterDrop(1'200.0, 600.0)},
        {"轻风", 0.35, breeze(true), breeze(false)},
    };
    for (const auto& cue : cues) {
        const std::string style{cue.style};
        if (!write(folder / (style + "-开始.wav"), render(cue.length, cue.start))
            || !write(folder / (style + "-结束.wav"), render(cue.length, cue.finish))) {
            std::fprintf(stderr, "velmora-cuesounds: cannot write the %s cues in %s\n", cue.style, argv[1]);
            return 1;
        }
    }
    return 0;
}
