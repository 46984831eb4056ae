/*
 * Follows the service's reply about a new voice task up to the address of its stream.
 * decodeVoiceTaskCreation looks only at presence and JSON types, checkVoiceStream then refuses
 * values the client cannot work with, and voiceStreamUrl builds the socket address from the
 * service's endpoint. As the first two steps are separate, one defect can have two verdicts: a
 * reply without streamToken decodes, yet fails the stream check.
 */
#include "service/VoiceTaskCreation.h"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include "support/ReplyVerdict.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using enum ReplyVerdict;

// Passes both decoding and the stream check, so a row's verdict comes from the one thing that row
// changes. The key "unknown" shows that the decoder ignores fields it does not know.
json goodCreation()
{
    return json::parse(R"({
        "task": {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "state": "active", "attempt": 1},
        "streamToken": "st-1",
        "streamPath": "/v1/voice/stream",
        "format": "pcm16le",
        "sampleRate": 16000,
        "channels": 1,
        "maxRecordingMs": 300000,
        "unknown": [1, 2]
    })");
}

TEST(VoiceTaskCreationTest, DecodesEveryField)
{
    const auto creation = decodeVoiceTaskCreation(goodCreation());
    EXPECT_EQ(creation.task, (VoiceTaskIdentity{"6F9619FF-8B86-D011-B42D-00C04FC964FF", "active", 1}));
    EXPECT_EQ(creation.streamToken, "st-1");
    EXPECT_EQ(creation.streamPath, "/v1/voice/stream");
    EXPECT_EQ(creation.format, "pcm16le");
    EXPECT_EQ(creation.sampleRate, 16000);
    EXPECT_EQ(creation.channels, 1);
    EXPECT_EQ(creation.maxRecordingMs, 300000);
}

TEST(VoiceTaskCreationTest, DecodingChecksOnlyPresenceAndTypes)
{
    // Only the task is required. A stream field may be missing or null, but if it holds a value
    // the type must fit, so 16000.5 and "16000" both fail as a sample rate. The attempt
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds; it has to be
    // refused, or it could wrap round to a negative number.
    expectVerdicts(goodCreation(),
        {
            {"the good reply", [](json&) {}, accepted},
            {"stream fields missing: checked only when the stream opens",
                [](json& j) {
                    // All six stream fields go at once and the reply still decodes, so code that
                    // reads them from the result must allow for their absence.
                    for (const auto* key :
                        {"streamToken", "streamPath", "format", "sampleRate", "channels", "maxRecordingMs"})
                        j.erase(key);
                },
                accepted},
            {"stream fields null",
                [](json& j) {
                    // One text field and one number field, to show that null is treated like a
                    // missing key for both.
                    j["streamToken"] = nullptr;
                    j["sampleRate"] = nullptr;
                },
                accepted},
            {"a task state other than active decodes", [](json& j) { j["task"]["state"] = "done"; }, accepted},
            {"task missing", [](json& j) { j.erase("task"); }, undecodable},
            {"task null", [](json& j) { j["task"] = nullptr; }, undecodable},
            {"task not an object", [](json& j) { j["task"] = "t"; }, undecodable},
            {"task without id", [](json& j) { j["task"].erase("id"); }, undecodable},
            {"task id a number", [](json& j) { j["task"]["id"] = 7; }, undecodable},
            {"task without state", [](json& j) { j["task"].erase("state"); }, undecodable},
            {"attempt with a fraction", [](json& j) { j["task"]["attempt"] = 1.5; }, undecodable},
            {"attempt as a string", [](json& j) { j["task"]["attempt"] = "1"; }, undecodable},
            {"attempt beyond 64 bits", [](json& j) { j["task"]["attempt"] = 9223372036854775808ULL; }, undecodable},
            {"sample rate as a string", [](json& j) { j["sampleRate"] = "16000"; }, undecodable},
            {"sample rate with a fraction", [](json& j) { j["sampleRate"] = 16000.5; }, undecodable},
            {"stream token a number", [](json& j) { j["streamToken"] = 12; }, undecodable},
            {"not an object", [](json& j) { j = json::array(); }, undecodable},
        },
        decodeVoiceTaskCreation);
}

TEST(VoiceTaskCreationTest, StreamChecksRefuseEveryParameterThisClientDoesNotSpeak)
{
    // The last argument decodes before it checks, so an erased stream field gets through decoding
    // and ends as invalidResponse, not as undecodable. Token length is counted in characters: 100
    // times 流 is 300 bytes in UTF-8 and passes. Format and task state are compared by exact case,
    // the attempt has to be at least 1, and the form of the task identifier is not looked at.
    expectVerdicts(goodCreation(),
        {
            {"the good creation", [](json&) {}, accepted},
            {"a token of 100 characters", [](json& j) { j["streamToken"] = repeated("a", 100); }, accepted},
            {"a token of 100 Chinese characters", [](json& j) { j["streamToken"] = repeated("流", 100); }, accepted},
            {"a token of 101 characters", [](json& j) { j["streamToken"] = repeated("a", 101); }, invalidResponse},
            {"an empty token", [](json& j) { j["streamToken"] = ""; }, invalidResponse},
            {"no token", [](json& j) { j.erase("streamToken"); }, invalidResponse},
            {"a path with a trailing slash", [](json& j) { j["streamPath"] = "/v1/voice/stream/"; }, invalidResponse},
            {"a path without its leading slash", [](json& j) { j["streamPath"] = "v1/voice/stream"; }, invalidResponse},
            {"no path", [](json& j) { j.erase("streamPath"); }, invalidResponse},
            {"another format", [](json& j) { j["format"] = "PCM16LE"; }, invalidResponse},
            {"no format", [](json& j) { j.erase("format"); }, invalidResponse},
            {"sample rate 16001", [](json& j) { j["sampleRate"] = 16001; }, invalidResponse},
            {"no sample rate", [](json& j) { j.erase("sampleRate"); }, invalidResponse},
            {"two channels", [](json& j) { j["channels"] = 2; }, invalidResponse},
            {"no channel count", [](json& j) { j.erase("channels"); }, invalidResponse},
            {"a limit one millisecond short", [](json& j) { j["maxRecordingMs"] = 299999; }, invalidResponse},
            {"no limit", [](json& j) { j.erase("maxRecordingMs"); }, invalidResponse},
            {"a task not active", [](json& j) { j["task"]["state"] = "Active"; }, invalidResponse},
            {"attempt 0", [](json& j) { j["task"]["attempt"] = 0; }, invalidResponse},
            {"attempt 2", [](json& j) { j["task"]["attempt"] = 2; }, accepted},
            {"a task identifier the identifier rule would refuse", [](json& j) { j["task"]["id"] = "short"; },
                accepted},
        },
        [](const json& reply) { checkVoiceStream(decodeVoiceTaskCreation(reply)); });
}

// https turns into wss and http into ws, and a port is carried over where one is written. An
// endpoint that ends in a slash must not lead to a double slash before the stream path. An IPv6
// host keeps its brackets, without which the port could not be told from the address.
TEST(VoiceTaskCreationTest, StreamAddressKeepsHostAndPortAndChoosesTheSocketScheme)
{
    const struct {
        const char* endpoint;
        const char* expected;
    } cases[] = {
        {"https://api.example.test", "wss://api.example.test/v1/voice/stream"},
        {"https://api.example.test/", "wss://api.example.test/v1/voice/stream"},
        {"https://api.example.test:8443", "wss://api.example.test:8443/v1/voice/stream"},
        {"http://127.0.0.1:4317", "ws://127.0.0.1:4317/v1/voice/stream"},
        {"http://[::1]:4317/", "ws://[::1]:4317/v1/voice/stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(voiceStreamUrl(c.endpoint), c.expected);
    }
}

TEST(VoiceTaskCreationTest, StreamAddressComesAlikeFromAParsedEndpoint)
{
    // User, query and fragment are there on purpose: none of them may reach the stream address,
    // which keeps only the host and port 8443 of this endpoint.
    const auto endpoint = boost::urls::parse_uri("https://user@api.example.test:8443/?q#f");
    // ASSERT and not EXPECT, because the next line dereferences the result and a failed parse has
    // no value to give.
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(voiceStreamUrl(*endpoint), "wss://api.example.test:8443/v1/voice/stream");
}

TEST(VoiceTaskCreationTest, StreamAddressNeedsAnAbsoluteEndpointWithAHost)
{
    // Each entry fails in its own way: nothing at all, free text, a path without scheme and host,
    // a scheme with an empty host, and an address form that has a scheme but no host part.
    for (const auto* endpoint : {"", "not a url", "/v1/voice", "https://", "mailto:someone@example.test"}) {
        SCOPED_TRACE(endpoint);
        // Only the error matters here, so the returned address is dropped.
        EXPECT_EQ(verdictOf([&] { (void)voiceStreamUrl(endpoint); }), ReplyVerdict::invalidEndpoint);
    }
}

} // namespace
} // namespace velmora
