#include "modules/audio/asr.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/fd.hpp"
#include "core/http_client.hpp"
#include "core/sha256.hpp"
#include "core/sys_call.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "modules/audio/models.hpp"
#include "modules/lsp/discovery.hpp"

namespace torvanel::audio {

namespace fs = std::filesystem;

namespace {

std::mutex seams_mutex;
AsrSeams current_seams;

std::chrono::milliseconds ready_timeout() {
  std::lock_guard lock(seams_mutex);
  return current_seams.ready_timeout.value_or(std::chrono::seconds(15));
}

std::optional<std::string> trusted_digest(std::string_view asset) {
  std::lock_guard lock(seams_mutex);
  const auto& table = current_seams.digests ? *current_seams.digests : pinned_runtime_digests();
  auto it = table.find(asset);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

struct LocalAsrServer {
  ChildProcess process;
  std::string model_file_name;
  std::uint16_t port = 0;
};

struct AsrSlot {
  std::mutex mutex;
  std::optional<LocalAsrServer> server;
};

AsrSlot& slot() {
  static AsrSlot s;
  return s;
}

// Kills the server's group while its leader is unreaped (the group id is still ours), then
// reaps it.
void end_server(LocalAsrServer& server) {
  if (auto polled = server.process.try_wait(); polled && !*polled) (void)server.process.kill_group(SIGKILL);
  (void)server.process.wait();
}

Result<std::uint16_t> free_loopback_port() {
  auto fd = sys::bind_loopback();
  if (!fd) return fail("Failed to bind local ASR port: " + fd.error());
  auto port = sys::local_port(*fd);
  if (!port) return fail("Failed to read local ASR port: " + port.error());
  return *port;
}

bool accepts_connections(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// A path inside the archive that stays inside it: relative, no drive, no "..".
bool is_safe_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_runtime_file(std::string_view final_component) {
  const std::string lower = ascii_lower(final_component);
  return lower == "whisper-server" || lower.ends_with(".so") || lower.find(".so.") != std::string::npos;
}

}  // namespace

ScopedAsrSeams::ScopedAsrSeams(AsrSeams seams) {
  std::lock_guard lock(seams_mutex);
  previous_ = std::exchange(current_seams, std::move(seams));
}
ScopedAsrSeams::~ScopedAsrSeams() {
  std::lock_guard lock(seams_mutex);
  current_seams = std::move(previous_);
}

Result<fs::path> stt_runtime_dir() { return app_dirs::data_dir() / "stt-runtime"; }

Result<std::string> decode_wav_base64(std::string_view text) {
  auto bytes = base64_decode_grouped(text);
  if (bytes) return std::move(*bytes);
  return fail(bytes.error() == GroupedBase64Error::BadLength ? "Invalid base64 audio payload"
                                                             : "Invalid base64 character");
}

std::string build_inference_body(std::string_view wav) {
  std::string body;
  body.reserve(wav.size() + 512);
  const std::string boundary(kMultipartBoundary);
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n";
  body += "\r\n";
  body += wav;
  body += "\r\n--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"response_format\"\r\n";
  body += "\r\n";
  body += "text\r\n";
  body += "--" + boundary + "--\r\n";
  return body;
}

std::optional<fs::path> find_whisper_server(const SpeechSettings& settings) {
  if (!settings.whisper_server_path.empty())
    if (auto set = lsp::lsp_resolve_executable(settings.whisper_server_path)) return set;
  if (auto dir = stt_runtime_dir())
    if (auto own = lsp::find_executable_in(*dir, "whisper-server")) return own;
  return find_program("whisper-server");
}

bool has_nvidia_gpu() { return find_program("nvidia-smi").has_value(); }

std::optional<ReleaseAsset> select_runtime_asset(const std::vector<ReleaseAsset>& assets, bool has_gpu) {
  std::vector<std::pair<const ReleaseAsset*, std::string>> qualifying;
  for (const auto& a : assets) {
    std::string lower = unicode_lower(a.name);
    if (lower.ends_with(".zip") && lower.find("whisper-bin-linux-x64") != std::string::npos)
      qualifying.emplace_back(&a, std::move(lower));
  }
  for (const auto& [asset, lower] : qualifying) {
    const bool cublas = lower.find("cublas") != std::string::npos;
    const bool blas = lower.find("blas") != std::string::npos;
    if (has_gpu ? (cublas || !blas) : !cublas) return *asset;
  }
  if (!qualifying.empty()) return *qualifying.front().first;
  return std::nullopt;
}

const std::map<std::string, std::string, std::less<>>& pinned_runtime_digests() {
  static const std::map<std::string, std::string, std::less<>> table;
  return table;
}

Status extract_whisper_server_zip(std::string_view bytes, const fs::path& folder) {
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(std::string("Invalid runtime zip: ") + archive_error_string(reader.get()));
  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      const char* why = archive_error_string(reader.get());
      return fail(std::string(first ? "Invalid runtime zip: " : "Zip entry error: ") +
                  (why ? why : "unreadable entry"));
    }
    first = false;
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw ? raw : "";
    if (archive_entry_filetype(entry) != AE_IFREG || name.ends_with('/') || name.ends_with('\\')) continue;
    if (!is_safe_entry_path(name)) continue;
    const auto slash = name.find_last_of("/\\");
    const std::string_view final_component = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (final_component.empty() || final_component == "." || !is_runtime_file(final_component)) continue;
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (n < 0) {
        const char* why = archive_error_string(reader.get());
        return fail(std::string("Failed reading archive entry: ") + (why ? why : "read error"));
      }
      if (n == 0) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
    const bool program = ascii_lower(final_component) == "whisper-server";
    auto written = write_file_atomic(folder / std::string(final_component), content,
                                     {.mode = static_cast<mode_t>(program ? 0755 : 0644)});
    if (!written) return fail("Failed writing runtime file: " + written.error());
  }
  return {};
}

Status install_whisper_runtime(const SpeechSettings& settings) {
  const fs::path dir = TRY(stt_runtime_dir());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create stt-runtime dir: " + os_error_text(ec.value()));
  auto options = speech_client_options(settings);
  options.user_agent = std::string(kRuntimeUserAgent);
  if (!settings.whisper_release_feed_url.starts_with("https://"))
    return fail("Failed to fetch whisper.cpp runtime release: the release feed URL must use HTTPS");
  auto feed = send_following_https(options, {"GET", settings.whisper_release_feed_url});
  if (!feed) return fail("Failed to fetch whisper.cpp runtime release: " + feed.error());
  auto feed_body = (*feed)->read_all(8 << 20);
  if (!feed_body) return fail("Failed to parse whisper.cpp release metadata: " + feed_body.error().full_text());
  json release = json::parse(*feed_body, nullptr, false);
  if (!release.is_object()) return fail("Failed to parse whisper.cpp release metadata: not a JSON object");
  std::vector<ReleaseAsset> assets;
  if (auto it = release.find("assets"); it != release.end() && !it->is_null()) {
    if (!it->is_array()) return fail("Failed to parse whisper.cpp release metadata: assets is not a list");
    for (const auto& a : *it) {
      if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("browser_download_url") ||
          !a["browser_download_url"].is_string())
        return fail("Failed to parse whisper.cpp release metadata: an asset without name or browser_download_url");
      assets.push_back({a["name"].get<std::string>(), a["browser_download_url"].get<std::string>()});
    }
  }
  auto asset = select_runtime_asset(assets, has_nvidia_gpu());
  if (!asset) return fail("No compatible Linux whisper.cpp runtime asset found.");
  if (!asset->browser_download_url.starts_with("https://"))
    return fail("Failed to download whisper.cpp runtime: the asset URL must use HTTPS");
  auto download = send_following_https(options, {"GET", asset->browser_download_url});
  if (!download) return fail("Failed to download whisper.cpp runtime: " + download.error());
  auto archive_bytes = (*download)->read_all(512u << 20);
  if (!archive_bytes) return fail("Failed reading whisper.cpp runtime archive: " + archive_bytes.error().full_text());
  const auto want = trusted_digest(asset->name);
  if (!want)
    return fail(fmt::format("whisper.cpp runtime archive failed verification: no pinned SHA-256 for {}", asset->name));
  const std::string got = sha256_hex(*archive_bytes);
  if (ascii_lower(*want) != got)
    return fail(fmt::format("whisper.cpp runtime archive failed verification: SHA-256 {} does not match the pinned {}",
                            got, *want));
  try {
    return extract_whisper_server_zip(*archive_bytes, dir);
  } catch (const std::exception& e) {
    return fail(std::string("Runtime extraction task failed: ") + e.what());
  }
}

std::string exit_status_text(const ExitStatus& status) {
  if (status.exit_code) {
    const auto code = static_cast<unsigned>(*status.exit_code);
    if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", code);
  }
  return fmt::format("exit code: {}", 128 + status.signal.value_or(0));
}

Result<std::uint16_t> ensure_local_asr_server(const fs::path& server, const fs::path& model,
                                              std::string_view model_file_name) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.server) {
    if (s.server->model_file_name == model_file_name) {
      auto polled = s.server->process.try_wait();
      if (polled && !*polled) return s.server->port;
    }
    end_server(*s.server);
    s.server.reset();
  }
  const std::uint16_t port = TRY(free_loopback_port());
  ProcessSpec spec;
  spec.argv = {server.string(),      "-m",         model.string(), "--host", "127.0.0.1", "--port",
               std::to_string(port), "--language", "auto"};
  spec.die_with_parent = true;
  if (auto runtime = stt_runtime_dir(); runtime && same_file(server.parent_path(), *runtime))
    spec.env.set("LD_LIBRARY_PATH", runtime->string());
  auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
  if (!child) return fail("Failed to start local ASR server: " + child.error());
  const auto deadline = std::chrono::steady_clock::now() + ready_timeout();
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto polled = child->try_wait(); polled && *polled)
      return fail("Local ASR server exited early (" + exit_status_text(**polled) +
                  "). The selected GGUF model may not be compatible with whisper.cpp.");
    if (accepts_connections(port)) {
      s.server.emplace(LocalAsrServer{std::move(*child), std::string(model_file_name), port});
      return port;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  (void)child->kill_group(SIGKILL);
  (void)child->wait();
  return fail("Timed out waiting for local ASR server to load the model.");
}

bool stop_local_asr_server() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.server) return false;
  end_server(*s.server);
  s.server.reset();
  return true;
}

std::optional<std::string> running_asr_model() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.server) return std::nullopt;
  if (auto alive = s.server->process.has_exited(); alive && *alive) return std::nullopt;
  return s.server->model_file_name;
}

Result<std::string> transcribe_local(std::string_view wav_base64, std::string_view file_name) {
  TRY_STATUS(is_valid_model_file_name(file_name));
  const fs::path model = TRY(stt_models_dir()) / std::string(file_name);
  std::error_code ec;
  if (!fs::is_regular_file(model, ec)) return fail(std::string(kModelNotDownloaded));
  const std::string wav = TRY(decode_wav_base64(wav_base64));
  if (wav.empty()) return fail("Recorded audio buffer is empty.");
  const SpeechSettings settings = load_speech_settings();
  auto server = find_whisper_server(settings);
  if (!server) {
    TRY_STATUS(install_whisper_runtime(settings));
    server = find_whisper_server(settings);
    if (!server) return fail("whisper-server was not found in the downloaded runtime archive.");
  }
  std::uint16_t port = 0;
  try {
    port = TRY(ensure_local_asr_server(*server, model, file_name));
  } catch (const std::exception& e) {
    return fail(std::string("ASR server launch failed: ") + e.what());
  }
  http::Request request{"POST", fmt::format("http://127.0.0.1:{}/inference", port)};
  request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + std::string(kMultipartBoundary)});
  request.body = build_inference_body(wav);
  http::ClientOptions options;
  auto response = http::send(options, request);
  if (!response) return fail("Local ASR inference request failed: " + response.error().full_text());
  const int status = (*response)->status();
  if (status < 200 || status > 299) {
    auto body = (*response)->read_all(4 << 20);
    return fail(fmt::format("Local ASR inference failed ({}): {}", status_text(status), body ? utf8_lossy(*body) : ""));
  }
  auto body = (*response)->read_all(64 << 20);
  if (!body) return fail("Failed reading local ASR response: " + body.error().full_text());
  return std::string(trim_whitespace(utf8_lossy(*body)));
}

}  // namespace torvanel::audio
