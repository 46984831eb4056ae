#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/SoundPlayer.h"

namespace velmora::testing {

// Loads only the files the test made loadable; every sound writes what was done to it in
// one shared journal ("play 暖键-开始", "stop 暖键-开始", "volume 暖键-开始 0.80"), so a test
// reads the order of events across sounds.
class FakeSoundPlayer final : public SoundPlayer {
public:
    void allow(const std::filesystem::path& file) { m_loadable.insert(file); }
    [[nodiscard]] std::shared_ptr<PlayableSound> load(const std::filesystem::path& file) override;

    [[nodiscard]] const std::vector<std::string>& journal() const { return *m_journal; }
    [[nodiscard]] const std::vector<std::filesystem::path>& loads() const { return m_loads; }

private:
    std::set<std::filesystem::path> m_loadable;
    std::vector<std::filesystem::path> m_loads;
    std::shared_ptr<std::vector<std::string>> m_journal = std::make_shared<std::vector<std::string>>();
};

} // namespace velmora::testing
