#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "system/SpeechEngine.h"

namespace velmora::testing {

// Records what was spoken and cancelled; the test reports ends as the synthesiser's
// thread would (`report`), in any order it likes.
class FakeSpeechEngine final : public SpeechEngine {
public:
    struct Spoken {
        MessageId id = 0;
        std::string text;
        std::optional<Voice> voice;
        int rate = 0;
    };

    void setEndHandler(EndHandler handler) override { m_handler = std::move(handler); }
    [[nodiscard]] std::vector<Voice> voices(const std::string&) override { return installed; }
    [[nodiscard]] std::optional<MessageId> speak(
        const std::string& text, const std::optional<Voice>& voice, int rate) override
    {
        if (refuse)
            return std::nullopt;
        spoken.push_back(Spoken{++m_next, text, voice, rate});
        order.emplace_back("speak");
        if (onSpeak)
            onSpeak(m_next);
        return m_next;
    }
    void cancel() override
    {
        ++cancels;
        order.emplace_back("cancel");
    }

    void report(MessageId id, End end = End::finished) const
    {
        if (m_handler)
            m_handler(id, end);
    }

    std::vector<Voice> installed;
    std::vector<Spoken> spoken;
    int cancels = 0;
    std::vector<std::string> order; // "speak" and "cancel" as the synthesiser got them
    std::function<void(MessageId)> onSpeak; // runs inside speak, as a report from its thread would
    bool refuse = false;

private:
    EndHandler m_handler;
    MessageId m_next = 0;
};

} // namespace velmora::testing
