#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The Chinese sentences a dictation shows the user: the notice of every phase, and the
// sentence for each error that can end a session. Only the voice coordinator picks them;
// errors themselves carry codes, never text.
namespace velmora::VoiceMessages {

inline constexpr std::string_view kIdle = "准备好后，说一句自己的想法。";
inline constexpr std::string_view kSignIn = "请先登录。";
inline constexpr std::string_view kDefaultRecordingHint = "再按一次结束";

inline constexpr std::string_view kPreparing = "正在准备麦克风…";
inline constexpr std::string_view kConnecting = "正在连接语音服务…";
inline constexpr std::string_view kRecordingStarted = "已开始录音，语音服务连接中…";
inline constexpr std::string_view kProcessing = "正在整理文字，结果会留在这里。";
inline constexpr std::string_view kConfirming = "文字已经可以复制，正在记录用量…";
inline constexpr std::string_view kPolishFallback = "这次没能整理，先给你识别出的原话；这次不扣额度。";
inline constexpr std::string_view kKeptText = "文字已保留。用量没记录成功，可在“我的账号”刷新查看。";
inline constexpr std::string_view kCancelled = "已取消，这一段不会写入任何地方。";
inline constexpr std::string_view kCancelledKept = "文字已保留，正在记录用量…";

// Once the service is ready: "正在录音，" and the recording bar's hint.
[[nodiscard]] std::string recording(std::string_view hint);
// The usage of a completed dictation.
[[nodiscard]] std::string completion(std::int64_t chargedUnits);
// The warning near the recording limit, with the seconds left (never below 0).
[[nodiscard]] std::string limit(std::int64_t remainingSeconds);

// The sentence for an error that ended a session: MicrophoneError, the service client's
// and the transport's errors, the socket layer's; anything else gets the generic sentence.
// `online` false gives the offline sentence for every error but the microphone's.
[[nodiscard]] std::string forError(const std::exception_ptr& error, bool online);
// The notice of a refused microphone permission, naming the application.
[[nodiscard]] const std::string& microphoneBlocked();

} // namespace velmora::VoiceMessages
