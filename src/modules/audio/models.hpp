#pragma once
// The speech model store: one folder of model files, <data>/stt-models. A download streams to
// "<name>.part" beside its target and takes the target's name only once it is complete and
// flushed, so a failed download leaves an earlier file of that name as it was.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "modules/audio/settings.hpp"

namespace torvanel::audio {

inline constexpr std::string_view kDownloadProgressEvent = "stt-model-download-progress";

Result<std::filesystem::path> stt_models_dir();
// Not empty, none of '/', '\' and ':', and no two dots in a row anywhere.
Status is_valid_model_file_name(std::string_view name);

struct DownloadedSttModel {
  std::string file_name;
  std::string path;
  std::uint64_t size_bytes = 0;
};
ordered_json to_json(const DownloadedSttModel& model);

struct SttDownloadProgress {
  std::string model_id;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint8_t> percent;
  friend bool operator==(const SttDownloadProgress&, const SttDownloadProgress&) = default;
};
ordered_json to_json(const SttDownloadProgress& progress);

// Decides, chunk by chunk, whether a progress event goes out: always while there is no
// percentage (no total, or a total of 0), otherwise only when the integer percentage differs
// from the last one sent; the first chunk always sends.
class ProgressGate {
 public:
  ProgressGate(std::string model_id, std::optional<std::uint64_t> total);
  // Counts `chunk_bytes` more and answers the event to send, if any.
  std::optional<SttDownloadProgress> add(std::uint64_t chunk_bytes);

 private:
  std::string model_id_;
  std::optional<std::uint64_t> total_;
  std::uint64_t downloaded_ = 0;
  bool sent_ = false;
  std::optional<std::uint8_t> last_;
};

// A lower-cased path ending ".gguf" or ".bin" without "mmproj" in it.
bool is_stt_model_candidate(std::string_view path);
// The preferred quantisation among the candidates (q8_0, q5_k_m, q5_k, q4_k_m, f16, any
// .gguf), else the first candidate, as listed.
std::optional<std::string> pick_gguf_by_quantisation(const std::vector<std::string>& paths);
// The registry id as it is looked up: blanks, then slashes, trimmed at both ends; none when
// nothing is left or no '/' remains inside.
std::optional<std::string> normalise_registry_id(std::string_view registry_id);
// The hub's listing of `repo`, its best file's URL; every failure is nothing.
std::optional<std::string> resolve_model_hub_file_url(const SpeechSettings& settings, std::string_view repo);

struct DownloadRequest {
  std::string model_id;
  std::string url;
  std::string file_name;
  std::optional<std::string> registry_id;
};
using ProgressSink = std::function<void(const SttDownloadProgress&)>;
Result<DownloadedSttModel> download_stt_model(const DownloadRequest& request, const ProgressSink& progress);

Result<std::vector<DownloadedSttModel>> list_downloaded_stt_models();
Status delete_stt_model(std::string_view file_name);

}  // namespace torvanel::audio
