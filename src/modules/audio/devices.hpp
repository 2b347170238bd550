#pragma once
// The machine as the voice settings see it: its capture devices (PulseAudio, or PipeWire
// through its PulseAudio server, else ALSA), the speech dialects, a description of the
// machine, and the composer's transcription call over the local speech server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::audio {

struct AudioInputDevice {
  std::string id;    // the source or PCM name
  std::string name;  // its description
  bool is_default = false;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};
ordered_json to_json(const AudioInputDevice& device);

// The PulseAudio server's sources that are not monitors; nullopt when no server answers.
std::optional<std::vector<AudioInputDevice>> list_pulse_sources();
// ALSA's capture PCMs from the device hints; nullopt when ALSA has none to offer.
std::optional<std::vector<AudioInputDevice>> list_alsa_capture_pcms();
// PulseAudio's list when a server answers, else ALSA's, else none.
std::vector<AudioInputDevice> list_input_devices();

struct SystemSpecs {
  double total_ram_gb = 8.0;
  std::uint64_t cpu_cores = 4;
  std::string os = "linux";
  std::string arch;
  bool has_gpu = false;
};
ordered_json to_json(const SystemSpecs& specs);
// Bytes in units of 2^30, rounded half away from zero to one decimal.
double round_gib(std::uint64_t bytes);
SystemSpecs read_system_specs();

ordered_json supported_dialects_json();

// The clip's length from its WAV header (data bytes over the byte rate), 0 when the bytes are
// no WAV file.
std::uint64_t wav_duration_ms(std::string_view wav);
// A 32-bit float, written as JSON in its shortest form (0.98f is 0.98, not
// 0.9800000190734863).
struct F32 {
  float value = 0;
};
ordered_json to_json(const F32& value);

struct TranscribePayload {
  std::string audio_base64;
  std::optional<std::string> dialect;
  std::optional<std::uint32_t> sample_rate;
};
// The command's `payload`: unknown keys skipped, `dialect` and `sample_rate` may be null.
Result<TranscribePayload> read_transcribe_payload(const json& value);

struct TranscribeResult {
  std::string text;
  std::string canonical_intent;
  std::string detected_dialect;
  F32 confidence;
  std::uint64_t duration_ms = 0;
};
ordered_json to_json(const TranscribeResult& result);
Result<TranscribeResult> transcribe_payload(const TranscribePayload& payload);

}  // namespace torvanel::audio
