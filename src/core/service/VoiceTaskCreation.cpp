/*
 * Decodes the reply that describes a voice task, checks it against the one stream setup this
 * client speaks, and derives the stream address from the service endpoint. A creation without
 * stream fields still decodes, so checkVoiceStream has to pass before those optionals are relied
 * on. The address takes its path from the constant, not from the creation's streamPath.
 */
#include "service/VoiceTaskCreation.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "service/ServiceCheckError.h"
#include "support/JsonFields.h"
#include "support/Unicode.h"

namespace velmora {

namespace {

VoiceTaskIdentity decodeVoiceTaskIdentity(const nlohmann::json& json)
{
    const JsonFields fields{json, "VoiceTaskIdentity"};
    return VoiceTaskIdentity{
        .id = fields.string("id"),
        .state = fields.string("state"),
        .attempt = fields.int64("attempt"),
    };
}

} // namespace

VoiceTaskCreation decodeVoiceTaskCreation(const nlohmann::json& json)
{
    const JsonFields fields{json, "VoiceTaskCreation"};
    // A missing or null "task" throws, while a missing or null stream field becomes an empty
    // optional.
    return VoiceTaskCreation{
        .task = decodeVoiceTaskIdentity(fields.object("task")),
        .streamToken = fields.optionalString("streamToken"),
        .streamPath = fields.optionalString("streamPath"),
        .format = fields.optionalString("format"),
        .sampleRate = fields.optionalInt64("sampleRate"),
        .channels = fields.optionalInt64("channels"),
        .maxRecordingMs = fields.optionalInt64("maxRecordingMs"),
    };
}

void checkVoiceStream(const VoiceTaskCreation& creation)
{
    const auto refuse = [](const char* what) {
        return ServiceCheckError::invalidResponse(std::string{"VoiceTaskCreation: "} + what);
    };
    const auto& token = creation.streamToken;
    // The null test has to come before the token is dereferenced. The limit is compared with
    // graphemeCount, not with the byte size.
    if (!token || token->empty() || graphemeCount(*token) > kMaxStreamTokenCharacters)
        throw refuse("stream token missing, empty or too long");
    // An empty optional never equals a plain value, so this test and those down to maxRecordingMs
    // also refuse an absent field.
    if (creation.streamPath != kVoiceStreamPath)
        throw refuse("unexpected stream path");
    if (creation.format != kVoiceStreamFormat)
        throw refuse("unexpected audio format");
    if (creation.sampleRate != kVoiceStreamSampleRate)
        throw refuse("unexpected sample rate");
    if (creation.channels != kVoiceStreamChannels)
        throw refuse("unexpected channel count");
    if (creation.maxRecordingMs != kVoiceStreamMaxRecordingMs)
        throw refuse("unexpected recording limit");
    if (creation.task.state != "active" || creation.task.attempt < 1)
        throw refuse("task not active");
}

std::string voiceStreamUrl(boost::urls::url_view endpoint)
{
    if (!endpoint.has_scheme() || !endpoint.has_authority() || endpoint.encoded_host().empty())
        throw ServiceCheckError{ServiceCheckError::Kind::invalidEndpoint, "endpoint gives no stream address"};
    boost::urls::url stream{endpoint};
    stream.set_scheme(endpoint.scheme() == "https" ? "wss" : "ws");
    stream.remove_userinfo();
    stream.set_encoded_path(kVoiceStreamPath);
    stream.remove_query();
    stream.remove_fragment();
    return std::string{stream.buffer()};
}

std::string voiceStreamUrl(std::string_view endpoint)
{
    const auto parsed = boost::urls::parse_uri(endpoint);
    if (!parsed)
        throw ServiceCheckError{ServiceCheckError::Kind::invalidEndpoint, "endpoint does not parse"};
    // The parsed view borrows the caller's text, but the result is an owned string.
    return voiceStreamUrl(*parsed);
}

} // namespace velmora
