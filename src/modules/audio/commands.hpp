/*
 * Declares the speech handlers and gathers them in one constexpr table that pairs each command
 * name with its placement and handler. The declarations come first because `host::answer` takes
 * the handler as a template argument. Handlers answer a Result, so a failure travels back as an
 * error rather than as JSON.
 */
#pragma once
// The speech commands: the model store, local transcription, the capture devices, the
// dialects, the machine's description and the composer's transcription.
#include <array>

#include "host/command.hpp"

namespace torvanel::audio {

Result<ordered_json> audio_download_stt_model(const host::Invocation& inv);
Result<ordered_json> audio_list_downloaded_stt_models(const host::Invocation& inv);
Result<json> audio_delete_stt_model(const host::Invocation& inv);
Result<json> audio_transcribe_local(const host::Invocation& inv);
Result<ordered_json> audio_list_devices(const host::Invocation& inv);
Result<ordered_json> audio_system_specs(const host::Invocation& inv);
Result<ordered_json> audio_supported_dialects(const host::Invocation& inv);
Result<ordered_json> audio_transcribe(const host::Invocation& inv);

// A new command needs a declaration above, a row here and a larger count: a ninth row with 8 left
// in place does not compile. The Inline row only builds its answer from a constant table, while
// the Pool rows go to disk, the network, a device or the system.
inline constexpr std::array<host::CommandRow, 8> kAudioCommands{{
    {"audio_download_stt_model", host::Placement::Pool, host::answer<audio_download_stt_model>},
    {"audio_list_downloaded_stt_models", host::Placement::Pool, host::answer<audio_list_downloaded_stt_models>},
    {"audio_delete_stt_model", host::Placement::Pool, host::answer<audio_delete_stt_model>},
    {"audio_transcribe_local", host::Placement::Pool, host::answer<audio_transcribe_local>},
    {"audio_list_devices", host::Placement::Pool, host::answer<audio_list_devices>},
    {"audio_system_specs", host::Placement::Pool, host::answer<audio_system_specs>},
    {"audio_supported_dialects", host::Placement::Inline, host::answer<audio_supported_dialects>},
    {"audio_transcribe", host::Placement::Pool, host::answer<audio_transcribe>},
}};

}  // namespace torvanel::audio
