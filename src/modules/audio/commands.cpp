/*
 * Thin adapters between the host's invocations and the audio functions: a handler reads whatever
 * arguments it takes, makes the call and turns the answer into JSON. TRY ends the handler at the
 * first failure, so a missing or mistyped argument is reported before any file, device or server
 * is touched. Nothing is kept here between calls.
 */
#include "modules/audio/commands.hpp"

#include "host/host.hpp"
#include "modules/audio/asr.hpp"
#include "modules/audio/devices.hpp"
#include "modules/audio/models.hpp"

namespace torvanel::audio {

Result<ordered_json> audio_download_stt_model(const host::Invocation& inv) {
  DownloadRequest request;
  request.model_id = TRY(inv.arg<std::string>("modelId"));
  request.url = TRY(inv.arg<std::string>("url"));
  request.file_name = TRY(inv.arg<std::string>("fileName"));
  request.registry_id = TRY(inv.arg<std::optional<std::string>>("registryId"));
  // Null when the invocation carries no context; the download then runs the same way but emits no
  // progress events.
  host::Host* host = inv.ctx ? inv.ctx->host : nullptr;
  auto model = TRY(download_stt_model(request, [host](const SttDownloadProgress& p) {
    if (host) host->emit(kDownloadProgressEvent, to_json(p));
  }));
  return to_json(model);
}

Result<ordered_json> audio_list_downloaded_stt_models(const host::Invocation&) {
  ordered_json out = ordered_json::array();
  for (const auto& m : TRY(list_downloaded_stt_models())) out.push_back(to_json(m));
  return out;
}

Result<json> audio_delete_stt_model(const host::Invocation& inv) {
  TRY_STATUS(delete_stt_model(TRY(inv.arg<std::string>("fileName"))));
  return json(nullptr);
}

Result<json> audio_transcribe_local(const host::Invocation& inv) {
  const std::string wav = TRY(inv.arg<std::string>("wavBase64"));
  const std::string file_name = TRY(inv.arg<std::string>("fileName"));
  return json(TRY(transcribe_local(wav, file_name)));
}

Result<ordered_json> audio_list_devices(const host::Invocation&) {
  ordered_json out = ordered_json::array();
  for (const auto& d : list_input_devices()) out.push_back(to_json(d));
  return out;
}

Result<ordered_json> audio_system_specs(const host::Invocation&) { return to_json(read_system_specs()); }

Result<ordered_json> audio_supported_dialects(const host::Invocation&) { return supported_dialects_json(); }

Result<ordered_json> audio_transcribe(const host::Invocation& inv) {
  // Taken as raw JSON first, so that a payload of the wrong shape is answered through
  // `invalid_args` under the name `payload`, with the record reader's own reason.
  const json raw = TRY(inv.arg<json>("payload"));
  auto payload = read_transcribe_payload(raw);
  if (!payload) return fail(inv.invalid_args("payload", payload.error()));
  return to_json(TRY(transcribe_payload(*payload)));
}

}  // namespace torvanel::audio
