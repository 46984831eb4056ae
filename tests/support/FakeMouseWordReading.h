#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "reading/MouseWordReading.h"
#include "support/HeldCalls.h"

namespace velmora::testing {

// The word under the pointer as the test scripts it: `target` is what the pointer is over;
// each read waits until the test answers or fails it (a cancelled read ends with
// Cancelled at once). Test thread only.
class FakeMouseWordReading final : public MouseWordReading {
public:
    [[nodiscard]] std::optional<MouseWordTarget> current() override
    {
        ++currentCalls;
        return target;
    }
    [[nodiscard]] Awaitable<PointedReading> read(MouseWordTarget pointed) override
    {
        reads.push_back(pointed);
        co_return co_await m_reads.hold();
    }
    [[nodiscard]] bool screenPermitted() override { return permitted; }
    [[nodiscard]] bool requestScreenPermission() override
    {
        ++permissionRequests;
        return grants;
    }
    void prewarm() override
    {
        ++prewarms;
        prewarmed.push_back("reading");
    }
    void prewarmRereading() override { prewarmed.push_back("rereading"); }

    void answer(PointedReading reading) { m_reads.answer(std::move(reading)); }
    template <typename Error> void fail(Error error) { m_reads.fail(std::move(error)); }
    [[nodiscard]] std::size_t waitingReads() const noexcept { return m_reads.pending(); }

    // A window of another application, and one of this process.
    [[nodiscard]] static MouseWordTarget otherWindow()
    {
        return MouseWordTarget{.point = {200, 300},
            .displayID = 1,
            .pid = currentProcessID() + 1,
            .frame = {{0, 0}, {1280, 800}},
            .windowID = 42,
            .windowFrame = {{100, 100}, {600, 400}}};
    }
    [[nodiscard]] static MouseWordTarget ownWindow()
    {
        auto target = otherWindow();
        target.pid = currentProcessID();
        return target;
    }

    std::optional<MouseWordTarget> target = otherWindow();
    bool permitted = true;
    bool grants = true;
    int currentCalls = 0;
    int permissionRequests = 0;
    int prewarms = 0;
    std::vector<std::string> prewarmed; // "reading" and "rereading", in the order asked
    std::vector<MouseWordTarget> reads;

private:
    HeldCalls<PointedReading> m_reads{"read"};
};

} // namespace velmora::testing
