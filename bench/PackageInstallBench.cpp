// Checking and installing a 100 MiB update package against the system's own tools.
//   checkAndInstall  the updater's work after the download: the package's SHA-256, the
//                    signature and every entry checked while extracted with its digest,
//                    then the tree moved into a fresh install root and flushed to disk;
//   shellTools       `sha256sum` of the package, `xz -d` with as many threads as the updater's
//                    decoder piped into `tar -x`, then `sync -f` on the tree. (`tar -xJf`
//                    decodes on one thread, about twice as slow: the updater would look
//                    better than it is.)
// The goal: checkAndInstall at most 1.5 times shellTools, in one run. The counter
// `ratio` of checkAndInstall is its time over the shell tools' (measured first, once).
//   bench_PackageInstallBench --benchmark_repetitions=3
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "updates/InstallRoot.h"
#include "updates/PackageArchive.h"
#include "updates/TreeFiles.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPayloadBytes = 100ull << 20;

// A payload like a build's: a few large files and many small ones, half-compressible.
struct Fixture {
    Fixture()
    {
        const auto base = fs::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
        folder = base;
        fs::create_directories(folder / "payload/bin");
        fs::create_directories(folder / "payload/lib");
        fs::create_directories(folder / "payload/share");
        std::mt19937_64 random{42};
        std::uint64_t written = 0;
        for (int i = 0; written < kPayloadBytes; ++i) {
            const std::uint64_t size = i % 10 == 0 ? (8ull << 20) : (256ull << 10);
            std::string bytes(size, '\0');
            for (std::size_t at = 0; at < bytes.size(); at += 8) {
                const auto value = random();
                // Every other word repeats: xz finds about half of it again.
                const auto word = (at / 8) % 2 ? value : 0x0123456789abcdefull;
                std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, bytes.size() - at));
            }
            const auto name
                = i == 0 ? fs::path{"bin/velmora"} : fs::path{i % 3 ? "lib" : "share"} / ("part" + std::to_string(i));
            std::ofstream{folder / "payload" / name, std::ios::binary} << bytes;
            written += size;
        }
        fs::permissions(folder / "payload/bin/velmora", fs::perms::owner_all);
        const auto key = PackageSigningKey::generate();
        publicKey = key.publicKey();
        buildPackage(folder / "payload", {.bundleIdentifier = "bench", .channel = "online", .version = "1", .build = 2},
            key, package(), 1);
    }
    ~Fixture() { removeTree(folder); }

    [[nodiscard]] fs::path package() const { return folder / "update.vpkg"; }

    fs::path folder;
    PackagePublicKey publicKey;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

double shellSeconds()
{
    const auto& f = fixture();
    const auto out = f.folder / "shell-out";
    removeTree(out);
    fs::create_directories(out);
    // The updater's decoder runs on up to four threads (PackageArchive.cpp): the same here.
    const auto threads = std::to_string(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    const auto command = "sha256sum '" + f.package().string() + "' > /dev/null && xz -dc -T" + threads + " '"
        + f.package().string() + "' | tar -xf - -C '" + out.string() + "' && sync -f '" + out.string() + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error{"the shell tools failed"};
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    removeTree(out);
    return seconds;
}

double checkAndInstallSeconds()
{
    const auto& f = fixture();
    const auto work = f.folder / "work";
    const auto root = f.folder / "root";
    removeTree(work);
    removeTree(root);
    fs::create_directories(work);
    const auto start = Clock::now();
    if (fileSha256(f.package()).size() != 64)
        throw std::runtime_error{"no digest"};
    const auto manifest = extractPackage(
        f.package(), work / "payload", {.publicKey = f.publicKey, .bundleIdentifier = "bench", .runningBuild = 1});
    InstallRoot{root}.install(work / "payload", manifest.build, true);
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    removeTree(work);
    removeTree(root);
    return seconds;
}

void shellTools(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(shellSeconds());
}

void checkAndInstall(benchmark::State& state)
{
    const auto baseline = shellSeconds();
    double total = 0;
    for (auto _ : state) {
        const auto seconds = checkAndInstallSeconds();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["ratio"] = total / static_cast<double>(state.iterations()) / baseline;
}

BENCHMARK(shellTools)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(checkAndInstall)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velmora
