// The downloadable speech models the local engine can use: what each one is, how large it is,
// which languages it hears, and the file it is saved as.

export interface SpeechModel {
  id: string;
  name: string;
  registryId: string;
  family: string;
  languages: string;
  sizeLabel: string;
  memoryLabel: string;
  recommended: boolean;
  sizeBytesApprox: number;
  multilingual: boolean;
  indicSupport: "multilingual" | "none";
  description: string;
  bestFor: string;
  latencyLabel: string;
  format: "GGUF";
  pros: string[];
  tradeoffs: string[];
  speedRating: number;
  accuracyRating: number;
  fileName: string;
  downloadUrl: string;
}

// id, name, family, languages, size, memory. Each model's repository on the model hub is
// named by its id.
type Row = readonly [string, string, string, string, string, string];

const EN = "English";
const WHISPER_ALL = "99 languages";
const EUROPEAN = "25 European languages";
const CANARY_FOUR = "English, German, French, Spanish";
const GRANITE = "English, French, German, Spanish, Portuguese";

const ROWS: readonly Row[] = [
  ["breeze-asr-25", "Breeze ASR 25", "Breeze", "Mandarin (Taiwan), English", "~1.6 GB", "~2.4 GB RAM"],
  ["canary-180m-flash", "Canary 180M Flash", "Canary", CANARY_FOUR, "~190 MB", "~400 MB RAM"],
  ["canary-1b-flash", "Canary 1B Flash", "Canary", CANARY_FOUR, "~1.0 GB", "~1.6 GB RAM"],
  ["canary-1b-v2", "Canary 1B v2", "Canary", EUROPEAN, "~1.0 GB", "~1.6 GB RAM"],
  ["canary-qwen-2.5b", "Canary Qwen 2.5B", "Canary", EN, "~2.6 GB", "~3.8 GB RAM"],
  ["cohere-transcribe-03-2026", "Cohere Transcribe (03-2026)", "Cohere Transcribe", "Multilingual", "~2.1 GB", "~3.2 GB RAM"],
  ["cohere-transcribe-arabic-07-2026", "Cohere Transcribe Arabic (07-2026)", "Cohere Transcribe", "Arabic, English", "~2.1 GB", "~3.2 GB RAM"],
  ["fun-asr-nano", "Fun-ASR Nano", "Fun-ASR", "Chinese, English, Japanese", "~850 MB", "~1.3 GB RAM"],
  ["fun-asr-mlt-nano", "Fun-ASR MLT Nano", "Fun-ASR", "Multilingual", "~850 MB", "~1.3 GB RAM"],
  ["gigaam-v3-ctc", "GigaAM v3 CTC", "GigaAM", "Russian", "~240 MB", "~500 MB RAM"],
  ["gigaam-v3-e2e-ctc", "GigaAM v3 E2E CTC", "GigaAM", "Russian", "~240 MB", "~500 MB RAM"],
  ["gigaam-v3-e2e-rnnt", "GigaAM v3 E2E RNN-T", "GigaAM", "Russian", "~240 MB", "~500 MB RAM"],
  ["gigaam-v3-rnnt", "GigaAM v3 RNN-T", "GigaAM", "Russian", "~240 MB", "~500 MB RAM"],
  ["granite-4.0-1b-speech", "Granite 4.0 1B Speech", "Granite Speech", GRANITE, "~1.1 GB", "~1.7 GB RAM"],
  ["granite-speech-4.1-2b", "Granite Speech 4.1 2B", "Granite Speech", GRANITE, "~2.1 GB", "~3.2 GB RAM"],
  ["granite-speech-4.1-2b-nar", "Granite Speech 4.1 2B NAR", "Granite Speech", GRANITE, "~2.1 GB", "~3.2 GB RAM"],
  ["granite-speech-4.1-2b-plus", "Granite Speech 4.1 2B Plus", "Granite Speech", GRANITE, "~2.1 GB", "~3.2 GB RAM"],
  ["granite-speech-5.0-470m-turboctc", "Granite Speech 5.0 470M TurboCTC", "Granite Speech", GRANITE, "~500 MB", "~800 MB RAM"],
  ["medasr", "MedASR", "MedASR", "English (medical)", "~110 MB", "~300 MB RAM"],
  ["moonshine-base", "Moonshine Base", "Moonshine", EN, "~65 MB", "~200 MB RAM"],
  ["moonshine-streaming-medium", "Moonshine Streaming Medium", "Moonshine", EN, "~250 MB", "~500 MB RAM"],
  ["moonshine-streaming-small", "Moonshine Streaming Small", "Moonshine", EN, "~130 MB", "~300 MB RAM"],
  ["moonshine-streaming-tiny", "Moonshine Streaming Tiny", "Moonshine", EN, "~35 MB", "~150 MB RAM"],
  ["moonshine-tiny", "Moonshine Tiny", "Moonshine", EN, "~30 MB", "~150 MB RAM"],
  ["moss-transcribe-diarize", "MOSS Transcribe Diarize", "MOSS", "Chinese, English", "~1.8 GB", "~2.8 GB RAM"],
  ["nemotron-speech-streaming-en-0.6b", "Nemotron Speech Streaming EN 0.6B", "Nemotron", EN, "~650 MB", "~1.1 GB RAM"],
  ["nemotron-3.5-asr-streaming-0.6b", "Nemotron 3.5 ASR Streaming 0.6B", "Nemotron", EN, "~650 MB", "~1.1 GB RAM"],
  ["orukeet", "Orukeet", "Parakeet", EN, "~650 MB", "~1.1 GB RAM"],
  ["parakeet-ctc-0.6b", "Parakeet CTC 0.6B", "Parakeet", EN, "~650 MB", "~1.1 GB RAM"],
  ["parakeet-ctc-1.1b", "Parakeet CTC 1.1B", "Parakeet", EN, "~1.2 GB", "~1.9 GB RAM"],
  ["multitalker-parakeet-streaming-0.6b-v1", "Multitalker Parakeet Streaming 0.6B v1", "Parakeet", EN, "~650 MB", "~1.1 GB RAM"],
  ["parakeet-primeline", "Parakeet Primeline", "Parakeet", "German", "~650 MB", "~1.1 GB RAM"],
  ["parakeet-rnnt-0.6b", "Parakeet RNN-T 0.6B", "Parakeet", EN, "~650 MB", "~1.1 GB RAM"],
  ["parakeet-rnnt-1.1b", "Parakeet RNN-T 1.1B", "Parakeet", EN, "~1.2 GB", "~1.9 GB RAM"],
  ["parakeet-tdt-0.6b-v2", "Parakeet TDT 0.6B v2", "Parakeet", EN, "~650 MB", "~1.1 GB RAM"],
  ["parakeet-tdt-0.6b-v3", "Parakeet TDT 0.6B v3", "Parakeet", EUROPEAN, "~650 MB", "~1.1 GB RAM"],
  ["parakeet-tdt-1.1b", "Parakeet TDT 1.1B", "Parakeet", EN, "~1.2 GB", "~1.9 GB RAM"],
  ["parakeet-tdt_ctc-1.1b", "Parakeet TDT-CTC 1.1B", "Parakeet", EN, "~1.2 GB", "~1.9 GB RAM"],
  ["parakeet-tdt_ctc-110m", "Parakeet TDT-CTC 110M", "Parakeet", EN, "~120 MB", "~300 MB RAM"],
  ["parakeet-ultra", "Parakeet Ultra", "Parakeet", EN, "~650 MB", "~1.1 GB RAM"],
  ["parakeet-unified-en-0.6b", "Parakeet Unified EN 0.6B", "Parakeet", EN, "~650 MB", "~1.1 GB RAM"],
  ["qwen3-asr-0.6b", "Qwen3-ASR 0.6B", "Qwen3-ASR", "Multilingual", "~700 MB", "~1.2 GB RAM"],
  ["qwen3-asr-1.7b", "Qwen3-ASR 1.7B", "Qwen3-ASR", "Multilingual", "~1.9 GB", "~2.9 GB RAM"],
  ["sensevoice-small", "SenseVoice Small", "SenseVoice", "Chinese, Cantonese, English, Japanese, Korean", "~240 MB", "~500 MB RAM"],
  ["voxtral-mini-3b", "Voxtral Mini 3B", "Voxtral", "English, Spanish, French, Portuguese, Hindi, German, Dutch, Italian", "~3.3 GB", "~4.6 GB RAM"],
  [
    "voxtral-mini-4b-realtime",
    "Voxtral Mini 4B Realtime",
    "Voxtral",
    "English, Spanish, French, Portuguese, Hindi, German, Dutch, Italian",
    "~4.3 GB",
    "~5.8 GB RAM",
  ],
  ["voxtral-small-24b", "Voxtral Small 24B", "Voxtral", "English, Spanish, French, Portuguese, Hindi, German, Dutch, Italian", "~25 GB", "~28 GB RAM"],
  ["whisper-base", "Whisper Base", "Whisper", WHISPER_ALL, "~142 MB", "~388 MB RAM"],
  ["whisper-base.en", "Whisper Base (English)", "Whisper", EN, "~142 MB", "~388 MB RAM"],
  ["whisper-large-v1", "Whisper Large v1", "Whisper", WHISPER_ALL, "~2.9 GB", "~3.9 GB RAM"],
  ["whisper-large-v2", "Whisper Large v2", "Whisper", WHISPER_ALL, "~2.9 GB", "~3.9 GB RAM"],
  ["whisper-large-v3", "Whisper Large v3", "Whisper", WHISPER_ALL, "~2.9 GB", "~3.9 GB RAM"],
  ["whisper-large-v3-turbo", "Whisper Large v3 Turbo", "Whisper", WHISPER_ALL, "~1.6 GB", "~2.4 GB RAM"],
  ["whisper-medium", "Whisper Medium", "Whisper", WHISPER_ALL, "~1.5 GB", "~2.1 GB RAM"],
  ["whisper-medium.en", "Whisper Medium (English)", "Whisper", EN, "~1.5 GB", "~2.1 GB RAM"],
  ["whisper-small", "Whisper Small", "Whisper", WHISPER_ALL, "~466 MB", "~852 MB RAM"],
  ["whisper-small.en", "Whisper Small (English)", "Whisper", EN, "~466 MB", "~852 MB RAM"],
  ["whisper-tiny", "Whisper Tiny", "Whisper", WHISPER_ALL, "~75 MB", "~273 MB RAM"],
  ["whisper-tiny.en", "Whisper Tiny (English)", "Whisper", EN, "~75 MB", "~273 MB RAM"],
];
const RECOMMENDED = new Set(["parakeet-tdt-0.6b-v2", "whisper-large-v3-turbo"]);
const REGISTRY_OWNER = "torvanel";

// The size label's number in bytes: gigabytes when it says GB, else megabytes (250 without a
// number).
export function approxBytes(sizeLabel: string): number {
  const n = Number(/(\d+(?:\.\d+)?)/.exec(sizeLabel)?.[1] ?? 250);
  return Math.round(n * (/GB/i.test(sizeLabel) ? 1024 ** 3 : 1024 ** 2));
}

export function speechModelFrom([id, name, family, languages, sizeLabel, memoryLabel]: Row, recommended: boolean): SpeechModel {
  const registryId = `${REGISTRY_OWNER}/${id}`;
  const fileName = `${registryId.split("/").pop()}.gguf`;
  const large = /GB/i.test(sizeLabel);
  const multilingual = /99 languages|Multilingual|25 European/i.test(languages);
  return {
    id,
    name,
    registryId,
    family,
    languages,
    sizeLabel,
    memoryLabel,
    recommended,
    sizeBytesApprox: approxBytes(sizeLabel),
    multilingual,
    indicSupport: /99 languages/i.test(languages) ? "multilingual" : "none",
    description: `Hugging Face GGUF ASR model (${registryId}) for local offline speech recognition.`,
    bestFor: `${name} dictation (${languages})`,
    latencyLabel: large ? "~250–500 ms" : "~80–220 ms",
    format: "GGUF",
    pros: ["Runs locally via Hugging Face GGUF registry", multilingual ? "Broad multilingual coverage" : "Focused accuracy & fast local footprint"],
    tradeoffs: ["Requires local GGUF download before offline use"],
    speedRating: large ? 3 : 5,
    accuracyRating: large ? 5 : 4,
    fileName,
    downloadUrl: `https://huggingface.co/${registryId}/resolve/main/${fileName}`,
  };
}

export const SPEECH_MODELS: readonly SpeechModel[] = ROWS.map((row) => speechModelFrom(row, RECOMMENDED.has(row[0])));

export const speechModel = (id: string) => SPEECH_MODELS.find((m) => m.id === id);
