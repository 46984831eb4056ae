#pragma once

#include "audio/MicrophonePermission.h"

namespace velmora::testing {

// A permission in whatever state the test sets; a request is answered with `answer` and
// moves the state accordingly, as a desktop that asks the user would.
class FakeMicrophonePermission final : public MicrophonePermission {
public:
    [[nodiscard]] State state() const override { return current; }
    [[nodiscard]] Awaitable<bool> requestAccess() override
    {
        ++requests;
        current = answer ? State::authorized : State::denied;
        co_return answer;
    }

    State current = State::authorized;
    bool answer = true;
    int requests = 0;
};

} // namespace velmora::testing
