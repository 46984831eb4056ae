#pragma once

#include "runtime/RunOn.h" // most users of the pool hand it work with runOn
#include "runtime/ThreadPool.h"

namespace velmora {

// The shared background executor: a small pool of threads for sockets, TLS, WebSocket
// streams and timers (and a downloaded package, written to its file as it arrives). Every
// such I/O object lives here; the coroutines that await them run on the UI executor and
// resume there. Calls that block (SQLite, libsecret, Tesseract) go to the BlockingExecutor
// instead, so they never hold up a socket.
class BackgroundExecutor : public ThreadPool {
public:
    explicit BackgroundExecutor(unsigned threads = 2) : ThreadPool(threads, {}) { }
};

} // namespace velmora
