#pragma once
// The speech settings: where models and the runtime come from, which server program and
// model to use, and an extra CA file for the HTTPS clients. Read from
// <config>/speech.json on every call, so a change applies to the next download or
// transcription; a missing file, or a key of the wrong type, gives the default.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/http_client.hpp"
#include "core/result.hpp"

namespace torvanel::audio {

inline constexpr const char* kDefaultModelHubBaseUrl = "https://huggingface.co/";
inline constexpr const char* kDefaultReleaseFeedUrl =
    "https://api.github.com/repos/ggml-org/whisper.cpp/releases/latest";

struct SpeechSettings {
  std::string model_hub_base_url = kDefaultModelHubBaseUrl;  // ends with "/"
  std::string whisper_release_feed_url = kDefaultReleaseFeedUrl;
  std::string whisper_server_path;  // empty: the runtime folder, then PATH
  std::string stt_model_file_name;  // empty: none chosen
  std::string ca_file;              // empty: the system's CAs
};

std::filesystem::path speech_settings_path();  // <config>/speech.json
SpeechSettings load_speech_settings();

// The client options every speech request uses: the CA file of the settings, a connect limit.
http::ClientOptions speech_client_options(const SpeechSettings& settings);

// A GET (or other request) whose redirects are followed by our own loop: at most
// kMaxRedirects hops, each only to an https URL, so nothing that began on https ends on plain
// http. Errors are the client's text ("redirect to a non-https URL refused: http://...").
inline constexpr int kMaxRedirects = 10;
Result<std::unique_ptr<http::Response>> send_following_https(const http::ClientOptions& options, http::Request request);

// An absolute URL for `location` as given in a redirect from `base`.
std::string resolve_location(std::string_view base, std::string_view location);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);

}  // namespace torvanel::audio
