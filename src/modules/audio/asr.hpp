#pragma once
// Local transcription through whisper.cpp's HTTP server program (`whisper-server`): one
// server process for the model used last, on a free loopback port, fed each clip as a
// multipart request. The program is the `whisper_server_path` setting, else the one in
// <data>/stt-runtime, else `whisper-server` on PATH; when none is found the runtime is
// installed from the release feed, but only from an archive whose SHA-256 is pinned here.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "modules/audio/settings.hpp"

namespace torvanel::audio {

inline constexpr std::string_view kMultipartBoundary = "----TorvanelWhisperBoundary9f3a1c";
inline constexpr std::string_view kRuntimeUserAgent = "Torvanel-Desktop";
inline constexpr std::string_view kModelNotDownloaded =
    "Selected ASR model is not downloaded yet. Click Download in Settings → Voice & Speech.";

Result<std::filesystem::path> stt_runtime_dir();  // <data>/stt-runtime

// The clip's bytes, or "Invalid base64 audio payload" / "Invalid base64 character".
Result<std::string> decode_wav_base64(std::string_view text);

// The multipart body of one inference request, byte for byte.
std::string build_inference_body(std::string_view wav);

std::optional<std::filesystem::path> find_whisper_server(const SpeechSettings& settings);

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
};
// A qualifying asset's lower-cased name ends ".zip" and contains "whisper-bin-linux-x64".
// With a GPU the first with "cublas" or no "blas" at all, without one the first without
// "cublas"; else the first qualifying one.
std::optional<ReleaseAsset> select_runtime_asset(const std::vector<ReleaseAsset>& assets, bool has_gpu);
// True when an `nvidia-smi` can be found on PATH (it is never run).
bool has_nvidia_gpu();

// Writes `whisper-server` (mode 0755) and every "*.so*" final component of the archive flat
// into `folder`; links, folders and unsafe paths are skipped.
Status extract_whisper_server_zip(std::string_view archive, const std::filesystem::path& folder);
// The SHA-256 digests (lower-case hex) trusted per asset name. No Linux build is published
// upstream yet, so the built-in table is empty and every install fails verification.
const std::map<std::string, std::string, std::less<>>& pinned_runtime_digests();
Status install_whisper_runtime(const SpeechSettings& settings);

// Starts (or reuses) the server for `model_file_name`; answers its port.
Result<std::uint16_t> ensure_local_asr_server(const std::filesystem::path& server, const std::filesystem::path& model,
                                              std::string_view model_file_name);
// Ends the running server, if any, and empties the slot (the exit clean-up calls it). True
// when one was running.
bool stop_local_asr_server();
// The model file name of the running server, if one runs.
std::optional<std::string> running_asr_model();

// The whole transcription: the model, the clip, the server, the request, the trimmed text.
Result<std::string> transcribe_local(std::string_view wav_base64, std::string_view file_name);

// Test seams, never user settings: the readiness wait and the trusted digests.
struct AsrSeams {
  std::optional<std::chrono::milliseconds> ready_timeout;
  std::optional<std::map<std::string, std::string, std::less<>>> digests;
};
class ScopedAsrSeams {
 public:
  explicit ScopedAsrSeams(AsrSeams seams);
  ~ScopedAsrSeams();
  ScopedAsrSeams(const ScopedAsrSeams&) = delete;
  ScopedAsrSeams& operator=(const ScopedAsrSeams&) = delete;

 private:
  AsrSeams previous_;
};

// "exit code: N" for an exit, "exit code: 128+N" as a number for a signal death.
std::string exit_status_text(const ExitStatus& status);

}  // namespace torvanel::audio
