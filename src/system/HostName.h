#pragma once

#include <string>

namespace velmora {

// The computer's name as people know it: systemd-hostnamed's pretty host name over the
// system bus (waiting at most 500 ms), else the host name. May be empty; never fails.
// Blocking: call it off the UI thread.
[[nodiscard]] std::string localHostName();

} // namespace velmora
