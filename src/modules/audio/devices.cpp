/*
 * Answers what the voice settings ask about the machine and turns a composer clip into text. The
 * device listing tries PulseAudio first and goes on to ALSA only when no server answered; an
 * answer without sources stands as an empty list. PulseAudio's replies arrive through callbacks
 * that fill one PulseQuery while its loop is run on the calling thread, so they need no locking.
 * Transcription picks a model name, hands the clip to `transcribe_local` and then reads the clip's
 * length from its WAV header. The `json_fields` tables fix the JSON keys of the records.
 */
#include "modules/audio/devices.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/json_record.hpp"
#include "core/text.hpp"
#include "modules/audio/asr.hpp"
#include "modules/audio/settings.hpp"

namespace torvanel::audio {

namespace {

// One blocking conversation with the PulseAudio server: connect, ask, collect, disconnect.
// Every step is bounded, so a server that never answers cannot hold the command.
struct PulseQuery {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = nullptr;
  bool failed = false;
  // Replies still awaited. It is set before the requests go out, and the callbacks that lower it
  // run only while `run_until` dispatches.
  int pending = 0;
  std::string default_source;
  std::vector<AudioInputDevice> sources;

  PulseQuery() {
    if (loop) context = pa_context_new(pa_mainloop_get_api(loop), "torvanel");
  }
  ~PulseQuery() {
    if (context) {
      // Disconnecting changes the context's state, which would call back into this half-destroyed
      // object, so the callback is cleared first. The context also goes before the loop whose API
      // it was built on.
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
  }
  PulseQuery(const PulseQuery&) = delete;
  PulseQuery& operator=(const PulseQuery&) = delete;

  // Runs the loop until `done` holds, or the deadline passes (false).
  template <class Done>
  bool run_until(Done done, std::chrono::steady_clock::time_point deadline) {
    // `done` is tested before `failed` and the deadline, so an answer that came with the last
    // dispatch still counts. The 50 ms timeout, given in microseconds, wakes the poll even when
    // the server is silent; otherwise the deadline would not be looked at again.
    while (!done()) {
      if (failed || std::chrono::steady_clock::now() >= deadline) return false;
      if (pa_mainloop_prepare(loop, 50 * 1000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
        return false;
    }
    return true;
  }
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* q = static_cast<PulseQuery*>(data);
  if (info && info->default_source_name) q->default_source = info->default_source_name;
  --q->pending;
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* q = static_cast<PulseQuery*>(data);
  // PulseAudio calls this once per source with `eol` 0, then a last time without one: positive at
  // the end of the list, negative on an error. Only that last call lowers `pending`, so three
  // sources mean four calls and one decrement.
  if (eol != 0) {
    if (eol < 0) q->failed = true;
    --q->pending;
    return;
  }
  if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
  q->sources.push_back({utf8_lossy(info->name ? info->name : ""),
                        utf8_lossy(info->description ? info->description : ""), false, info->sample_spec.channels,
                        info->sample_spec.rate});
}

// The value a capture would open with: the only one allowed, else the allowed one nearest to
// `preferred`.
template <class T>
T nearest(T lo, T hi, T preferred) {
  // A range of 4 to 8 channels with 2 preferred gives 4; rates of 8000 to 192000 with 48000
  // preferred give 48000. A single value, or an inverted range, gives `lo`.
  if (lo >= hi) return lo;
  return std::min(std::max(preferred, lo), hi);
}

// Whether the PCM `name` is implemented inside ALSA itself. Plugins from modules (jack,
// pulse, oss, the rate converters ...) are left alone: opening one to ask its spec would load
// a library and, for jack or pulse, connect to (or start) a sound server.
bool is_builtin_pcm(const char* name) {
  static constexpr std::string_view kBuiltin[] = {"adpcm",  "alaw",   "asym",  "copy",      "dmix",  "dshare",
                                                  "dsnoop", "empty",  "file",  "hooks",     "hw",    "iec958",
                                                  "lfloat", "linear", "meter", "mmap_emul", "mulaw", "multi",
                                                  "null",   "plug",   "rate",  "route",     "share", "softvol"};
  snd_config_t* conf = nullptr;
  // `snd_config` is ALSA's global configuration tree and is null until loaded, which is why
  // `list_alsa_capture_pcms` calls `snd_config_update` before it gets here. The definition found
  // is an expanded copy that this function has to free.
  if (!snd_config || snd_config_search_definition(snd_config, "pcm", name, &conf) < 0) return false;
  snd_config_t* type = nullptr;
  const char* text = nullptr;
  bool known = false;
  if (snd_config_search(conf, "type", &type) >= 0 && snd_config_get_string(type, &text) >= 0 && text)
    known = std::find(std::begin(kBuiltin), std::end(kBuiltin), std::string_view(text)) != std::end(kBuiltin);
  // `text` points into `conf`, so the comparison has to be finished before the copy is freed.
  snd_config_delete(conf);
  return known;
}

std::optional<std::pair<std::uint16_t, std::uint32_t>> pcm_capture_spec(const char* name) {
  if (!is_builtin_pcm(name)) return std::nullopt;
  snd_pcm_t* pcm = nullptr;
  // Non-blocking, so a device held by another program fails at once and is left out, instead of
  // stalling the whole listing.
  if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return std::nullopt;
  snd_pcm_hw_params_t* params = nullptr;
  std::optional<std::pair<std::uint16_t, std::uint32_t>> out;
  if (snd_pcm_hw_params_malloc(&params) == 0) {
    unsigned ch_lo = 0, ch_hi = 0, rate_lo = 0, rate_hi = 0;
    int dir = 0;
    // `params` is first filled with the full configuration space, so the minima and maxima are the
    // device's limits and not a chosen format. If one of the five calls fails, the device gets no
    // spec and is not listed.
    if (snd_pcm_hw_params_any(pcm, params) >= 0 && snd_pcm_hw_params_get_channels_min(params, &ch_lo) >= 0 &&
        snd_pcm_hw_params_get_channels_max(params, &ch_hi) >= 0 &&
        snd_pcm_hw_params_get_rate_min(params, &rate_lo, &dir) >= 0 &&
        snd_pcm_hw_params_get_rate_max(params, &rate_hi, &dir) >= 0)
      out.emplace(static_cast<std::uint16_t>(std::min(nearest(ch_lo, ch_hi, 2u), 65535u)),
                  nearest(rate_lo, rate_hi, 48000u));
    snd_pcm_hw_params_free(params);
  }
  snd_pcm_close(pcm);
  return out;
}

}  // namespace

constexpr auto json_fields(jsonrecord::Of<AudioInputDevice> r) {
  using R = AudioInputDevice;
  return r.table("AudioInputDevice", r.field("id", &R::id), r.field("name", &R::name),
                 r.field("is_default", &R::is_default), r.field("channels", &R::channels),
                 r.field("sample_rate", &R::sample_rate));
}
ordered_json to_json(const AudioInputDevice& d) { return jsonrecord::write(d); }

std::optional<std::vector<AudioInputDevice>> list_pulse_sources() {
  PulseQuery q;
  if (!q.context) return std::nullopt;
  // One deadline covers both waits: 2 s spent connecting leave 1 s for the two replies.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  pa_context_set_state_callback(
      q.context,
      [](pa_context* c, void* data) {
        auto state = pa_context_get_state(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) static_cast<PulseQuery*>(data)->failed = true;
      },
      &q);
  // Without autospawn a mere listing does not start a sound server; when none is running the
  // connection fails and the caller goes on to ALSA.
  if (pa_context_connect(q.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;
  if (!q.run_until([&] { return pa_context_get_state(q.context) == PA_CONTEXT_READY; }, deadline)) return std::nullopt;
  q.pending = 2;
  pa_operation* info = pa_context_get_server_info(q.context, on_server_info, &q);
  pa_operation* list = pa_context_get_source_info_list(q.context, on_source_info, &q);
  const bool answered = info && list && q.run_until([&] { return q.pending <= 0; }, deadline);
  if (info) pa_operation_unref(info);
  if (list) pa_operation_unref(list);
  if (!answered) return std::nullopt;
  for (auto& s : q.sources) s.is_default = s.id == q.default_source;
  return std::move(q.sources);
}

// ALSA reports every plugin it cannot open on standard error; a listing that tries each one
// would fill the program's error stream.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

std::optional<std::vector<AudioInputDevice>> list_alsa_capture_pcms() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa); });
  void** hints = nullptr;
  if (snd_config_update() < 0) return std::nullopt;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return std::nullopt;
  std::vector<AudioInputDevice> out;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    // ALSA gives no IOID for a PCM that works in both directions, so a missing hint counts as
    // capture, while "Output" does not.
    const bool capture = !ioid || std::strcmp(ioid, "Input") == 0;
    if (name && capture && std::strcmp(name, "null") != 0)
      if (auto spec = pcm_capture_spec(name)) {
        std::string description = desc ? desc : name;
        for (auto& c : description)
          if (c == '\n') c = ' ';
        out.push_back(
            {utf8_lossy(name), utf8_lossy(description), std::strcmp(name, "default") == 0, spec->first, spec->second});
      }
    free(name);
    free(desc);
    free(ioid);
  }
  snd_device_name_free_hint(hints);
  return out;
}

std::vector<AudioInputDevice> list_input_devices() {
  if (auto pulse = list_pulse_sources()) return std::move(*pulse);
  if (auto alsa = list_alsa_capture_pcms()) return std::move(*alsa);
  return {};
}

constexpr auto json_fields(jsonrecord::Of<SystemSpecs> r) {
  using R = SystemSpecs;
  return r.table("SystemSpecs", r.field("totalRamGb", &R::total_ram_gb), r.field("cpuCores", &R::cpu_cores),
                 r.field("os", &R::os), r.field("arch", &R::arch), r.field("hasGpu", &R::has_gpu));
}
ordered_json to_json(const SystemSpecs& s) { return jsonrecord::write(s); }

constexpr auto json_fields(jsonrecord::Of<TranscribePayload> r) {
  using R = TranscribePayload;
  return r.table("TranscribePayload", r.field("audio_base64", &R::audio_base64), r.field("dialect", &R::dialect),
                 r.field("sample_rate", &R::sample_rate));
}
Result<TranscribePayload> read_transcribe_payload(const json& value) {
  return jsonrecord::read<TranscribePayload>(value);
}

ordered_json to_json(const F32& value) {
  char buf[64];
  // Formats the float as a float, then parses that text as a double, so the JSON writer sees 0.98
  // and not the widened binary value. If formatting fails, the widened value is used.
  auto [end, err] = std::to_chars(buf, buf + sizeof buf, value.value);
  double shortest = value.value;
  if (err == std::errc()) std::from_chars(buf, end, shortest);
  return ordered_json(shortest);
}

constexpr auto json_fields(jsonrecord::Of<TranscribeResult> r) {
  using R = TranscribeResult;
  return r.table("TranscribeResult", r.field("text", &R::text), r.field("canonical_intent", &R::canonical_intent),
                 r.field("detected_dialect", &R::detected_dialect), r.field("confidence", &R::confidence),
                 r.field("duration_ms", &R::duration_ms));
}
ordered_json to_json(const TranscribeResult& t) { return jsonrecord::write(t); }

double round_gib(std::uint64_t bytes) {
  // 16,660,000,000 bytes are about 15.516 units, so 155.16 tenths, rounded to 155 and answered as
  // 15.5. Multiplying by 2^-30 only shifts the exponent and adds no rounding error of its own.
  const double tenths = std::round(static_cast<double>(bytes) * std::ldexp(1.0, -30) * 10.0);
  return tenths / 10.0;
}

SystemSpecs read_system_specs() {
  SystemSpecs s;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  s.cpu_cores = cores > 0 ? static_cast<std::uint64_t>(cores) : 4;
  struct sysinfo info {};
  // `totalram` counts units of `mem_unit` bytes, and a unit of 0 is taken as 1. When the call
  // fails, the struct's default of 8.0 stays.
  if (::sysinfo(&info) == 0 && info.totalram > 0)
    s.total_ram_gb = round_gib(static_cast<std::uint64_t>(info.totalram) * (info.mem_unit ? info.mem_unit : 1));
  struct utsname names {};
  s.arch = ::uname(&names) == 0 ? names.machine : "unknown";
  s.has_gpu = has_nvidia_gpu();
  return s;
}

ordered_json supported_dialects_json() {
  struct Row {
    const char* code;
    const char* name;
    const char* script;
    bool indic;
  };
  static constexpr Row kRows[] = {
      {"hi-Latn", "Hinglish (Colloquial Tech)", "Latin", true},
      {"hi", "Hindi (Devanagari)", "Devanagari", true},
      {"bn", "Bengali", "Bengali", true},
      {"ta", "Tamil", "Tamil", true},
      {"te", "Telugu", "Telugu", true},
      {"mr", "Marathi", "Devanagari", true},
      {"gu", "Gujarati", "Gujarati", true},
      {"kn", "Kannada", "Kannada", true},
      {"ml", "Malayalam", "Malayalam", true},
      {"pa", "Punjabi", "Gurmukhi", true},
      {"en", "English (Global)", "Latin", false},
  };
  ordered_json out = ordered_json::array();
  for (const auto& r : kRows) {
    ordered_json j;
    j["code"] = r.code;
    j["name"] = r.name;
    j["script"] = r.script;
    j["is_indic"] = r.indic;
    j["sample_rate_optimal"] = 16000;
    out.push_back(std::move(j));
  }
  return out;
}

// Walks the RIFF chunks from offset 12, remembering the byte rate from `fmt ` until `data` is
// reached. With a byte rate of 32000 and 48000 data bytes the answer is 48000 * 1000 / 32000 =
// 1500. A `data` chunk that comes before a usable `fmt `, or a zero byte rate, gives 0. `u32`
// checks no bounds, so its callers make sure that four bytes are there.
std::uint64_t wav_duration_ms(std::string_view wav) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return 0;
  std::uint32_t byte_rate = 0;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::string_view id = wav.substr(at, 4);
    const std::uint64_t size = u32(at + 4);
    if (id == "fmt " && size >= 16 && at + 8 + 12 <= wav.size()) byte_rate = u32(at + 8 + 8);
    if (id == "data") {
      if (byte_rate == 0) return 0;
      // A header can claim more data than the file holds, as with a recording that was cut short;
      // only the bytes present are counted.
      const std::uint64_t data = std::min<std::uint64_t>(size, wav.size() - at - 8);
      return data * 1000 / byte_rate;
    }
    // Chunks are padded to an even length, and the pad byte is not part of `size`: a chunk of size
    // 5 at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    at += 8 + size + (size & 1);
  }
  return 0;
}

Result<TranscribeResult> transcribe_payload(const TranscribePayload& payload) {
  if (trim_whitespace(payload.audio_base64).empty()) return fail("Audio payload buffer is empty");
  // The configured model comes first, then the one the running server already has loaded, so an
  // empty setting still works while a server is up. With neither, the user is told to download a
  // model.
  std::string model = load_speech_settings().stt_model_file_name;
  if (model.empty()) model = running_asr_model().value_or("");
  if (model.empty()) return fail(std::string(kModelNotDownloaded));
  const std::string text = TRY(transcribe_local(payload.audio_base64, model));
  // Decoded again only to measure the clip; a failure here gives a duration of 0 and does not
  // discard the text.
  const auto wav = decode_wav_base64(payload.audio_base64);
  // No intent engine or score runs here: an empty intent and a confidence of 0, never
  // invented ones.
  return TranscribeResult{text, "", payload.dialect.value_or("hi-Latn"), {0.0f}, wav ? wav_duration_ms(*wav) : 0};
}

}  // namespace torvanel::audio
