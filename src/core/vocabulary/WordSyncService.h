#pragma once

#include <vector>

#include "lookup/WireWord.h"
#include "runtime/Asio.h"

namespace velmora {

// The merge of the user's own word list with the service; the signed-in service client
// implements it. The syncer calls it on the UI executor and resumes there. Failures are
// ConsumerServiceError (a reply the client refuses included); cancelling the awaiting
// task ends the call with Cancelled.
class WordSyncService {
public:
    virtual ~WordSyncService() = default;

    // Sends the whole outgoing list and returns the service's whole list.
    virtual Awaitable<WireWordList> mergeWords(std::vector<WireWord> words) = 0;
};

} // namespace velmora
