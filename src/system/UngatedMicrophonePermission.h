#pragma once

#include "audio/MicrophonePermission.h"

namespace velmora {

// The X11 desktop has no permission to record: every application may open the
// microphone, so it is authorized and a request is granted without asking anyone.
class UngatedMicrophonePermission final : public MicrophonePermission {
public:
    [[nodiscard]] State state() const override { return State::authorized; }
    [[nodiscard]] Awaitable<bool> requestAccess() override { co_return true; }
};

} // namespace velmora
