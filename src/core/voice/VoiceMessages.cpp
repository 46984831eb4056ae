/*
 * Builds the Chinese sentences a dictation shows: the recording, completion and time-limit notices
 * from their values, and the failure notice from a caught exception. Failures go through
 * `forError`, which recovers the error's type by rethrowing it and hands microphone and service
 * errors to their own lookups. The order of its checks decides the wording: microphone faults
 * first, then being offline, then the specific error, with a generic sentence for whatever is
 * left. The only state kept between calls is the permission notice, built once.
 */
#include "voice/VoiceMessages.h"

#include <algorithm>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "identity/ApplicationIdentity.h"
#include "runtime/Asio.h"
#include "service/ConsumerServiceError.h"
#include "service/NetworkReachability.h"
#include "service/TransportError.h"
#include "voice/MicrophoneError.h"

namespace velmora::VoiceMessages {
namespace {

// Tells the user that their network works, so it may be returned only after the offline check in
// `forError` has passed.
constexpr std::string_view kUnavailableText = "墨川服务暂时没有响应。你的网络是通的，多半是我们这边的问题，请稍后再试。"
                                              "已识别出的文字会保留，可以复制。没成功的任务不占用额度。";
constexpr std::string_view kGenericText
    = "这次没有完成，请再试一次。已识别出的文字会保留，可以复制；也可以重新录一次。没成功的任务不占用额度。";
constexpr std::string_view kSessionText = "登录已失效，请重新登录。";

std::string microphoneMessage(MicrophoneError::Kind kind)
{
    switch (kind) {
    case MicrophoneError::Kind::unavailable:
        return "所选麦克风没能开始录音，请检查设备，或在言出法随页重新选择。";
    case MicrophoneError::Kind::conversion:
        return "录音出了点问题，这一段已停止，请重新录一次。";
    case MicrophoneError::Kind::backpressure:
        return "录音没能及时处理，这一段已停止，请重新录一次。";
    case MicrophoneError::Kind::deviceChanged:
        return "录音设备变了（比如拔掉了耳机），这一段已停止。请在言出法随页重新选一下麦克风再试。";
    case MicrophoneError::Kind::silent:
        return "麦克风没有声音进来。请在“系统设置 › 隐私与安全性 › 麦克风”里确认已允许“"
            + ApplicationIdentity::appName() + "”；用外接麦克风的话，看看是否静音。这次没有占用额度。";
    }
    // No `default` above, so the compiler can warn about an unhandled kind; this return covers a
    // value outside the enumerators.
    return std::string{kGenericText};
}

// Returns nothing when no specific sentence fits; `forError` then falls through to the generic
// one.
std::optional<std::string> serviceMessage(const ConsumerServiceError& error)
{
    using Kind = ConsumerServiceError::Kind;
    switch (error.kind()) {
    case Kind::invalidSession:
        return std::string{kSessionText};
    case Kind::network:
        return std::string{kUnavailableText};
    case Kind::invalidEndpoint:
    case Kind::invalidResponse:
        return std::nullopt;
    // Only this kind goes on to the lookup by code; the others are settled by the kind alone.
    case Kind::server:
        break;
    }
    struct CodeText {
        std::string_view code;
        std::string_view text;
    };
    static constexpr CodeText kTable[] = {
        {"ASR_EMPTY_AUDIO",
            "没有收到录音。请先按一次开始，等计时出现再说话，说完再按一次结束；如果一直这样，请检查麦克风。"},
        {"ASR_NO_SPEECH", "没有听到说话内容，请检查麦克风后再试。这次没有占用额度。"},
        {"QUOTA_EXHAUSTED", "转写额度用完了，刷新后可以继续。可在“我的账号”查看刷新时间。"},
        {"VOICE_BUSY", "你的账号还有另一段语音在处理（可能在另一台电脑上），请等它结束。"},
        {"UNAUTHORIZED", kSessionText},
        {"SESSION_INVALID", kSessionText},
        {"SESSION_EXPIRED", kSessionText},
        {"PROVIDER_INVALID_RESPONSE", "这次没处理成功。如果已经识别出文字，会留在这里，可以复制；也可以重新录一次。"},
        {"PROVIDER_EMPTY_RESULT", "这次没处理成功。如果已经识别出文字，会留在这里，可以复制；也可以重新录一次。"},
        {"ASR_READY_TIMEOUT", "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"ASR_CONNECTION_FAILED", "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"ASR_STREAM_CLOSED", "没能连上语音识别服务，请再试一次。这次没有占用额度。"},
        {"ASR_FINISH_TIMEOUT", "语音识别这次迟迟没有回应，请再试一次。这次没有占用额度。"},
        {"PROVIDER_NETWORK_FAILURE",
            "文字整理服务这次没有响应。已识别出的文字会保留，可以复制；也可以重新录一次。没成功的任务不占用额度。"},
        {kServiceUnavailableCode, kUnavailableText},
    };
    // Codes match exactly, case included.
    for (const auto& entry : kTable) {
        if (error.code() == entry.code)
            return std::string{entry.text};
    }
    return std::nullopt;
}

// The socket layer's own errors stand where the desktop reports a failed transfer: those
// that say the computer has no network read as being offline.
bool isNoNetwork(const boost::system::error_code& code)
{
    return code == asio::error::network_unreachable || code == asio::error::network_down
        || code == asio::error::host_unreachable;
}

} // namespace

std::string recording(std::string_view hint)
{
    return "正在录音，" + std::string{hint} + "。";
}

std::string completion(std::int64_t chargedUnits)
{
    return "完成了，本次用了 " + std::to_string(chargedUnits) + " 字额度。";
}

std::string limit(std::int64_t remainingSeconds)
{
    // The five minutes are fixed text and must agree with `kMaxRecordingSeconds` (300). At 270
    // seconds recorded the remainder is 30; a late call with -2 shows 0.
    return "本段最长 5 分钟，还有 " + std::to_string(std::max<std::int64_t>(remainingSeconds, 0)) + " 秒，将自动结束。";
}

const std::string& microphoneBlocked()
{
    // Built on the first call and kept until the process exits, so the returned reference stays
    // valid; the application name is read only that once.
    static const std::string notice = "麦克风没有开启。请在“系统设置 › 隐私与安全性 › 麦克风”里允许“"
        + ApplicationIdentity::appName() + "”，再试一次。";
    return notice;
}

std::string forError(const std::exception_ptr& error, bool online)
{
    if (!error)
        return std::string{kGenericText};
    try {
        std::rethrow_exception(error);
    } catch (const MicrophoneError& microphone) {
        // Returned before `online` is looked at, since a microphone fault has nothing to do with
        // the network.
        return microphoneMessage(microphone.kind());
    } catch (...) {
    }
    // Outranks every remaining error: even an invalid session reads as offline while `online` is
    // false.
    if (!online)
        return std::string{NetworkReachability::offlineNotice};
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        if (transport.kind() == TransportError::Kind::notConnected)
            return std::string{NetworkReachability::offlineNotice};
        return std::string{kUnavailableText};
    } catch (const boost::system::system_error& socket) {
        // Even with `online` true, an unreachable network reads as offline, while a refused
        // connection gets the service-unavailable sentence.
        if (isNoNetwork(socket.code()))
            return std::string{NetworkReachability::offlineNotice};
        return std::string{kUnavailableText};
    } catch (const ConsumerServiceError& service) {
        if (auto text = serviceMessage(service))
            return *std::move(text);
    } catch (...) {
    }
    return std::string{kGenericText};
}

} // namespace velmora::VoiceMessages
