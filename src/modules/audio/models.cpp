/*
 * Keeps the speech models on disk: downloads, lists and deletes them in one folder under the data
 * directory. A download may first ask the model hub for a preferred file, then streams the body
 * into `<name>.part`, which the listing skips, and renames it once everything is written. A lock
 * per file name makes downloads of the same file take turns. Progress goes through a gate that
 * thins out the events. File names come from the caller, so the functions that take one check it
 * before they build a path.
 */
#include "modules/audio/models.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/fd.hpp"
#include "core/json_record.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"

namespace torvanel::audio {

namespace fs = std::filesystem;

namespace {

// The qualified call is needed: inside this namespace the plain name finds only this overload,
// which takes no int.
std::string os_error_text(const std::error_code& ec) { return torvanel::os_error_text(ec.value()); }

// Downloads of one file name share its ".part" file, so they take turns: a second download of
// a name waits for the first, then starts from the first byte itself.
class NameLocks {
 public:
  std::shared_ptr<std::mutex> lock_for(const std::string& name) {
    std::lock_guard lock(mutex_);
    // The map holds weak pointers, so a mutex lives only as long as some download holds it.
    // Expired entries are swept after `held` is set, which keeps the one just made. `mutex_`
    // guards only the map and is released before the caller waits for its turn.
    auto& weak = locks_[name];
    auto held = weak.lock();
    if (!held) weak = held = std::make_shared<std::mutex>();
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    return held;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

NameLocks& download_locks() {
  static NameLocks locks;
  return locks;
}

}  // namespace

Result<fs::path> stt_models_dir() { return app_dirs::data_dir() / "stt-models"; }

Status is_valid_model_file_name(std::string_view name) {
  // Joining an absolute name to a folder path replaces the folder, and `..` climbs out of it. The
  // test looks for two dots in a row anywhere, so `model..bin` is refused as well.
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos || name.find("..") != std::string_view::npos)
    return fail("Invalid model file name");
  return {};
}

constexpr auto json_fields(jsonrecord::Of<DownloadedSttModel> r) {
  using R = DownloadedSttModel;
  return r.table("DownloadedSttModel", r.field("fileName", &R::file_name), r.field("path", &R::path),
                 r.field("sizeBytes", &R::size_bytes));
}
ordered_json to_json(const DownloadedSttModel& m) { return jsonrecord::write(m); }

constexpr auto json_fields(jsonrecord::Of<SttDownloadProgress> r) {
  using R = SttDownloadProgress;
  return r.table("SttDownloadProgress", r.field("modelId", &R::model_id),
                 r.field("downloadedBytes", &R::downloaded_bytes), r.nullable("totalBytes", &R::total_bytes),
                 r.nullable("percent", &R::percent));
}
ordered_json to_json(const SttDownloadProgress& p) { return jsonrecord::write(p); }

ProgressGate::ProgressGate(std::string model_id, std::optional<std::uint64_t> total)
    : model_id_(std::move(model_id)), total_(total) {}

std::optional<SttDownloadProgress> ProgressGate::add(std::uint64_t chunk_bytes) {
  downloaded_ += chunk_bytes;
  std::optional<std::uint8_t> percent;
  if (total_ && *total_ != 0) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The product saturates instead of wrapping around, which would make the percentage jump back.
    const std::uint64_t scaled = downloaded_ > kMax / 100 ? kMax : downloaded_ * 100;
    percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / *total_, 100));
  }
  // With a total of 1000 and chunks of 4 bytes, the first gives 0 % and is sent, the second (8
  // bytes, still 0 %) is held back and the third (12 bytes, 1 %) is sent. Without a total, or with
  // a total of 0, there is no percentage and each chunk is reported.
  if (percent && sent_ && percent == last_) return std::nullopt;
  sent_ = true;
  last_ = percent;
  return SttDownloadProgress{model_id_, downloaded_, total_, percent};
}

bool is_stt_model_candidate(std::string_view path) {
  const std::string lower = unicode_lower(path);
  return (lower.ends_with(".gguf") || lower.ends_with(".bin")) && lower.find("mmproj") == std::string::npos;
}

std::optional<std::string> pick_gguf_by_quantisation(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> candidates;  // (as listed, lower-cased)
  for (const auto& p : paths)
    if (is_stt_model_candidate(p)) candidates.emplace_back(p, unicode_lower(p));
  if (candidates.empty()) return std::nullopt;
  // The preference is the outer loop, so an earlier one wins wherever it is listed: of
  // `a-f16.gguf` and `a-Q4_K_M.gguf` the second is taken. `q5_k_m` has to stand before `q5_k`,
  // which it contains. The path is returned as listed, not lower-cased, because it becomes part of
  // a URL.
  for (std::string_view preference : {"q8_0", "q5_k_m", "q5_k", "q4_k_m", "f16", ".gguf"})
    for (const auto& [listed, lower] : candidates)
      if (lower.find(preference) != std::string::npos) return listed;
  return candidates.front().first;
}

// `/owner/name/` becomes `owner/name`. An id without an inner slash, such as `/name/`, gives
// nullopt, and the download then keeps the request's own URL.
std::optional<std::string> normalise_registry_id(std::string_view registry_id) {
  std::string_view id = trim_whitespace(registry_id);
  while (!id.empty() && id.front() == '/') id.remove_prefix(1);
  while (!id.empty() && id.back() == '/') id.remove_suffix(1);
  if (id.empty() || id.find('/') == std::string_view::npos) return std::nullopt;
  return std::string(id);
}

// Best effort: a failed request, bad JSON or a single malformed entry gives nullopt, and the
// caller falls back to the URL it already has. Paths are appended directly, so the base URL has to
// end with a slash.
std::optional<std::string> resolve_model_hub_file_url(const SpeechSettings& settings, std::string_view repo) {
  const auto options = speech_client_options(settings);
  auto response =
      send_following_https(options, {"GET", settings.model_hub_base_url + "api/models/" + std::string(repo)});
  if (!response || (*response)->status() < 200 || (*response)->status() > 299) return std::nullopt;
  auto body = (*response)->read_all(64 << 20);
  if (!body) return std::nullopt;
  json info = json::parse(*body, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  std::vector<std::string> files;
  if (auto it = info.find("siblings"); it != info.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& sibling : *it) {
      auto name = sibling.is_object() ? sibling.find("rfilename") : sibling.end();
      if (!sibling.is_object() || name == sibling.end() || !name->is_string()) return std::nullopt;
      files.push_back(name->get<std::string>());
    }
  }
  auto picked = pick_gguf_by_quantisation(files);
  if (!picked) return std::nullopt;
  return settings.model_hub_base_url + std::string(repo) + "/resolve/main/" + *picked;
}

Result<DownloadedSttModel> download_stt_model(const DownloadRequest& request, const ProgressSink& progress) {
  TRY_STATUS(is_valid_model_file_name(request.file_name));
  if (!request.url.starts_with("https://")) return fail("Model download URL must use HTTPS");
  const fs::path dir = TRY(stt_models_dir());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create stt-models dir: " + os_error_text(ec));

  const SpeechSettings settings = load_speech_settings();
  // A hub match replaces only the URL; the file is still stored under the requested name.
  std::string url = request.url;
  if (request.registry_id)
    if (auto repo = normalise_registry_id(*request.registry_id))
      if (auto hub = resolve_model_hub_file_url(settings, *repo)) url = std::move(*hub);

  const fs::path target = dir / request.file_name;
  const fs::path part = dir / (request.file_name + ".part");
  // Declared before the guard so that the mutex outlives it. The turn starts before the request is
  // sent, so a waiting download holds no open response, and it lasts until the function returns.
  const auto name_lock = download_locks().lock_for(request.file_name);
  std::lock_guard turn(*name_lock);
  auto response = send_following_https(speech_client_options(settings), {"GET", url});
  if (!response) return fail("Failed to download model: " + response.error());
  auto& body = **response;
  if (body.status() < 200 || body.status() > 299)
    return fail("Model download failed with HTTP " + status_text(body.status()));
  std::optional<std::uint64_t> total;
  if (auto length = body.header("content-length")) {
    std::uint64_t n = 0;
    auto text = trim_whitespace(*length);
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (err == std::errc() && end == text.data() + text.size()) total = n;
  }

  auto opened = sys::open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!opened) return fail("Failed to create temporary model file: " + opened.error());
  UniqueFd fd = std::move(*opened);
  // Closes and deletes the partial file. An error from the removal is ignored, so the message
  // stays that of the first failure.
  auto discard = [&](std::string message) -> Result<DownloadedSttModel> {
    fd.reset();
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(std::move(message));
  };
  ProgressGate gate(request.model_id, total);
  std::uint64_t downloaded = 0;
  for (;;) {
    auto chunk = body.next_chunk();
    if (!chunk) return discard("Download stream error: " + chunk.error().full_text());
    if (!*chunk) break;
    if (auto written = sys::write_all(fd, **chunk, part); !written)
      return discard("Failed writing model file: " + written.error());
    downloaded += (*chunk)->size();
    if (auto event = gate.add((*chunk)->size()); event && progress) progress(*event);
  }
  // The data is forced to disk before the rename, so the final name is not given to content that a
  // power cut could still lose.
  if (auto flushed = sys::fsync(fd, part); !flushed) return fail("Failed to flush model file: " + flushed.error());
  fd.reset();
  fs::remove(target, ec);
  if (auto renamed = sys::rename(part, target); !renamed)
    return fail("Failed to finalize model file: " + renamed.error());
  return DownloadedSttModel{request.file_name, utf8_lossy(target.native()), downloaded};
}

Result<std::vector<DownloadedSttModel>> list_downloaded_stt_models() {
  const fs::path dir = TRY(stt_models_dir());
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::vector<DownloadedSttModel>{};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec));
  std::vector<DownloadedSttModel> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    // A separate error code per entry: a file that vanishes or cannot be read during the walk is
    // passed over and does not fail the whole list.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name) || name.ends_with(".part")) continue;
    const auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    out.push_back({name, utf8_lossy(it->path().native()), size});
  }
  return out;
}

Status delete_stt_model(std::string_view file_name) {
  TRY_STATUS(is_valid_model_file_name(file_name));
  const fs::path dir = TRY(stt_models_dir());
  const fs::path target = dir / std::string(file_name);
  std::error_code ec;
  // `symlink_status` looks at the link itself, so a dangling link is deleted too. A file that is
  // already gone counts as success, since only a set error code is reported.
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (!fs::remove(target, ec) && ec) return fail(os_error_text(ec));
  }
  fs::remove(dir / (std::string(file_name) + ".part"), ec);
  return {};
}

}  // namespace torvanel::audio
