// The voice stream bootstrap of ConsumerServiceClient, apart from the REST operations.
#include "client/ConsumerServiceClient.h"

#include <boost/url/parse.hpp>

#include "client/ConsumerVoiceConnection.h"
#include "client/WebSocketConnection.h"
#include "service/VoiceTaskCreation.h"

namespace velmora {

// Only prepares the stream: the socket is made here but opened by the connection's connect(). The
// creation is checked before its parts are used, and its streamToken must hold a value because it
// is dereferenced below.
std::shared_ptr<ConsumerVoiceConnection> ConsumerServiceClient::voiceConnection(const VoiceTaskCreation& creation) const
{
    const auto address = checked([&] {
        checkVoiceStream(creation);
        return voiceStreamUrl(boost::urls::url_view{m_endpoint});
    });
    // The parsed result is a view into address, which must stay alive until the view is copied
    // into an owning url below.
    const auto url = boost::urls::parse_uri(address);
    if (!url)
        throw ConsumerServiceError{ConsumerServiceError::Kind::invalidEndpoint};
    auto socket = m_session->makeWebSocket(boost::urls::url{*url});
    return std::make_shared<ConsumerVoiceConnection>(
        std::move(socket), VoiceProtocolState{creation.task.id, creation.task.attempt}, *creation.streamToken);
}

std::shared_ptr<VoiceChannel> ConsumerServiceClient::channel(const VoiceTaskCreation& creation)
{
    return voiceConnection(creation);
}

} // namespace velmora
