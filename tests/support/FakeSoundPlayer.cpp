/*
 * Hands out sounds that play nothing and write their calls as text into the player's journal. Each
 * sound shares ownership of that journal, so it can go on writing after the player is gone.
 */
#include "support/FakeSoundPlayer.h"

#include <cstdio>
#include <utility>

namespace velmora::testing {

namespace {

class FakeSound final : public PlayableSound {
public:
    FakeSound(std::string name, std::shared_ptr<std::vector<std::string>> journal)
        : m_name(std::move(name)), m_journal(std::move(journal))
    {
    }
    void setVolume(float volume) override
    {
        char text[16];
        // Two fixed decimals give text that compares exactly: 0.8 is written as "0.80".
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(volume));
        m_journal->push_back("volume " + m_name + " " + text);
    }
    void play() override { m_journal->push_back("play " + m_name); }
    void stop() override { m_journal->push_back("stop " + m_name); }

private:
    std::string m_name;
    std::shared_ptr<std::vector<std::string>> m_journal;
};

} // namespace

std::shared_ptr<PlayableSound> FakeSoundPlayer::load(const std::filesystem::path& file)
{
    // Noted before the check, so loads() also lists files that were refused.
    m_loads.push_back(file);
    if (!m_loadable.contains(file))
        return nullptr;
    // u8string yields char8_t units, which std::string does not accept directly; copying them one
    // by one keeps the UTF-8 bytes of names outside ASCII.
    const auto stem = file.stem().u8string();
    return std::make_shared<FakeSound>(std::string{stem.begin(), stem.end()}, m_journal);
}

} // namespace velmora::testing
