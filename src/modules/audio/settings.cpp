/*
 * Reads the speech settings from disk, turns them into HTTP client options and sends requests
 * whose redirects are walked hop by hop. Loading starts from the built-in defaults and overwrites
 * a field only when its key holds a string. Sending resolves each Location against the URL just
 * requested before it applies the https rule, so a relative target is judged by the absolute URL
 * it leads to.
 */
#include "modules/audio/settings.hpp"

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace torvanel::audio {

std::filesystem::path speech_settings_path() { return app_dirs::config_dir() / "speech.json"; }

SpeechSettings load_speech_settings() {
  SpeechSettings s;
  auto text = read_file_limited(speech_settings_path(), 1 << 20);
  if (!text) return s;
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so ends in the defaults.
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return s;
  auto take = [&](const char* key, std::string& out) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) out = it->get<std::string>();
  };
  take("model_hub_base_url", s.model_hub_base_url);
  take("whisper_release_feed_url", s.whisper_release_feed_url);
  take("whisper_server_path", s.whisper_server_path);
  take("stt_model_file_name", s.stt_model_file_name);
  take("ca_file", s.ca_file);
  // A configured base may lack the closing slash; an empty one stays empty, and the first test
  // keeps back() from being called on it.
  if (!s.model_hub_base_url.empty() && s.model_hub_base_url.back() != '/') s.model_hub_base_url += '/';
  return s;
}

http::ClientOptions speech_client_options(const SpeechSettings& settings) {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(30);
  o.ca_file = settings.ca_file;
  return o;
}

std::string resolve_location(std::string_view base, std::string_view location) {
  const auto scheme_end = location.find("://");
  if (scheme_end != std::string_view::npos && location.find('/') > scheme_end) return std::string(location);
  const auto base_scheme = base.find("://");
  if (base_scheme == std::string_view::npos) return std::string(location);
  if (location.starts_with("//")) return std::string(base.substr(0, base_scheme + 1)) + std::string(location);
  const auto path_start = base.find('/', base_scheme + 3);
  const std::string_view origin = base.substr(0, path_start);
  if (location.starts_with("/")) return std::string(origin) + std::string(location);
  std::string_view path = path_start == std::string_view::npos ? "/" : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  // Drops the last segment of the base path: "/a/b?q=1" with "c" gives "/a/c".
  return std::string(origin) + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

Result<std::unique_ptr<http::Response>> send_following_https(const http::ClientOptions& options,
                                                             http::Request request) {
  for (int hop = 0;; ++hop) {
    auto response = http::send(options, request);
    if (!response) return fail(response.error().full_text());
    const int status = (*response)->status();
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = (*response)->header("location");
    if (!redirect || !location) return std::move(*response);
    // Hops 0 to 9 may redirect; an eleventh redirect is the error.
    if (hop >= kMaxRedirects) return fail(fmt::format("more than {} redirects", kMaxRedirects));
    std::string next = resolve_location(request.url, *location);
    if (!next.starts_with("https://")) return fail(fmt::format("redirect to a non-https URL refused: {}", next));
    request.url = std::move(next);
    // A 303 means the new URL is to be fetched with GET, so the body goes too; the other codes
    // leave method and body alone.
    if (status == 303) {
      request.method = "GET";
      request.body.reset();
    }
  }
}

std::string status_text(int status) {
  auto reason = http::reason_phrase(status);
  return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

}  // namespace torvanel::audio
