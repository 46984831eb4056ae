#pragma once

#include "runtime/RunOn.h" // its work is always handed over with runOn
#include "runtime/ThreadPool.h"

namespace velmora {

// Threads for calls that block: SQLite, libsecret, Tesseract, libarchive, speech.
// Kept apart from the background executor so a slow call never holds up a socket or a
// timer. Work reaches it only through `runOn`, whose caller resumes at once when it is
// cancelled; the call itself cannot be interrupted and finishes here, its result dropped.
// A strand of it serialises an object (the session vault, the dictionary): the next call
// begins only after the one before has really finished, even when its caller stopped
// waiting. Destroying it waits for the work under way; work still queued is dropped unrun.
class BlockingExecutor : public ThreadPool {
public:
    explicit BlockingExecutor(unsigned threads = 4) : ThreadPool(threads, "velmora-block") { }
};

} // namespace velmora
