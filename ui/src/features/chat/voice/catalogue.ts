// The downloadable speech models the local engine can use, and the file each one is saved as.

export interface SpeechModel {
  id: string;
  name: string;
  registryId: string;
  fileName: string;
  recommended: boolean;
}

// Each model's repository on the model hub is named by its id; its file is that name + ".gguf".
const IDS = [
  "breeze-asr-25",
  "canary-180m-flash",
  "canary-1b-flash",
  "canary-1b-v2",
  "canary-qwen-2.5b",
  "cohere-transcribe-03-2026",
  "cohere-transcribe-arabic-07-2026",
  "fun-asr-nano",
  "fun-asr-mlt-nano",
  "gigaam-v3-ctc",
  "gigaam-v3-e2e-ctc",
  "gigaam-v3-e2e-rnnt",
  "gigaam-v3-rnnt",
  "granite-4.0-1b-speech",
  "granite-speech-4.1-2b",
  "granite-speech-4.1-2b-nar",
  "granite-speech-4.1-2b-plus",
  "granite-speech-5.0-470m-turboctc",
  "medasr",
  "moonshine-base",
  "moonshine-streaming-medium",
  "moonshine-streaming-small",
  "moonshine-streaming-tiny",
  "moonshine-tiny",
  "moss-transcribe-diarize",
  "nemotron-speech-streaming-en-0.6b",
  "nemotron-3.5-asr-streaming-0.6b",
  "orukeet",
  "parakeet-ctc-0.6b",
  "parakeet-ctc-1.1b",
  "multitalker-parakeet-streaming-0.6b-v1",
  "parakeet-primeline",
  "parakeet-rnnt-0.6b",
  "parakeet-rnnt-1.1b",
  "parakeet-tdt-0.6b-v2",
  "parakeet-tdt-0.6b-v3",
  "parakeet-tdt-1.1b",
  "parakeet-tdt_ctc-1.1b",
  "parakeet-tdt_ctc-110m",
  "parakeet-ultra",
  "parakeet-unified-en-0.6b",
  "qwen3-asr-0.6b",
  "qwen3-asr-1.7b",
  "sensevoice-small",
  "voxtral-mini-3b",
  "voxtral-mini-4b-realtime",
  "voxtral-small-24b",
  "whisper-base",
  "whisper-base.en",
  "whisper-large-v1",
  "whisper-large-v2",
  "whisper-large-v3",
  "whisper-large-v3-turbo",
  "whisper-medium",
  "whisper-medium.en",
  "whisper-small",
  "whisper-small.en",
  "whisper-tiny",
  "whisper-tiny.en",
] as const;
const RECOMMENDED = new Set(["parakeet-tdt-0.6b-v2", "whisper-large-v3-turbo"]);

const nameOf = (id: string) =>
  id
    .split("-")
    .map((w) => (/^\d/.test(w) ? w : w[0].toUpperCase() + w.slice(1)))
    .join(" ");

export const SPEECH_MODELS: readonly SpeechModel[] = IDS.map((id) => {
  return { id, name: nameOf(id), registryId: `torvanel/${id}`, fileName: `${id}.gguf`, recommended: RECOMMENDED.has(id) };
});

export const speechModel = (id: string) => SPEECH_MODELS.find((m) => m.id === id);
