import { describe, expect, test } from "vitest";

import { approxBytes, SPEECH_MODELS, speechModel, speechModelFrom } from "./catalogue";

describe("speech-model catalogue", () => {
  test("59 models, each with its own id and file, a size, a memory need and languages", () => {
    expect(SPEECH_MODELS).toHaveLength(59);
    expect(new Set(SPEECH_MODELS.map((m) => m.id)).size).toBe(59);
    for (const m of SPEECH_MODELS) {
      expect(m.fileName).toBe(`${m.id}.gguf`);
      expect(m.sizeLabel).toMatch(/^~\d+(\.\d+)? (MB|GB)$/);
      expect(m.memoryLabel).toMatch(/^~\d+(\.\d+)? (MB|GB) RAM$/);
      expect(m.languages).not.toBe("");
    }
    expect(SPEECH_MODELS.filter((m) => m.recommended).map((m) => m.id)).toEqual(["parakeet-tdt-0.6b-v2", "whisper-large-v3-turbo"]);
  });

  test.each([
    ["~1.6 GB", 1.6 * 1024 ** 3],
    ["~466 MB", 466 * 1024 ** 2],
    ["~25 GB", 25 * 1024 ** 3],
    ["unknown", 250 * 1024 ** 2],
  ])("%s is about %d bytes", (label, bytes) => expect(approxBytes(label)).toBe(Math.round(bytes)));

  test("a gigabyte-sized model for 99 languages: slower, more accurate, multilingual", () => {
    expect(speechModel("whisper-large-v3-turbo")).toMatchObject({
      name: "Whisper Large v3 Turbo",
      languages: "99 languages",
      sizeLabel: "~1.6 GB",
      memoryLabel: "~2.4 GB RAM",
      multilingual: true,
      indicSupport: "multilingual",
      latencyLabel: "~250–500 ms",
      speedRating: 3,
      accuracyRating: 5,
      bestFor: "Whisper Large v3 Turbo dictation (99 languages)",
      description: "Hugging Face GGUF ASR model (torvanel/whisper-large-v3-turbo) for local offline speech recognition.",
      pros: ["Runs locally via Hugging Face GGUF registry", "Broad multilingual coverage"],
      tradeoffs: ["Requires local GGUF download before offline use"],
      format: "GGUF",
      downloadUrl: "https://huggingface.co/torvanel/whisper-large-v3-turbo/resolve/main/whisper-large-v3-turbo.gguf",
    });
  });

  test.each([
    ["moonshine-tiny", false, "none", "~80–220 ms", 5, 4, "Focused accuracy & fast local footprint"],
    ["parakeet-tdt-0.6b-v3", true, "none", "~80–220 ms", 5, 4, "Broad multilingual coverage"],
    ["qwen3-asr-1.7b", true, "none", "~250–500 ms", 3, 5, "Broad multilingual coverage"],
  ])("%s: multilingual %s, Indic %s, %s", (id, multilingual, indic, latency, speed, accuracy, pro) =>
    expect(speechModel(id)).toMatchObject({
      multilingual,
      indicSupport: indic,
      latencyLabel: latency,
      speedRating: speed,
      accuracyRating: accuracy,
      pros: [expect.any(String), pro],
    }),
  );

  test("the file is named after the registry repository", () => {
    expect(speechModelFrom(["x", "X", "F", "English", "size unknown", "~1 GB RAM"], false)).toMatchObject({
      fileName: "x.gguf",
      sizeBytesApprox: 250 * 1024 ** 2,
      speedRating: 5,
    });
  });
});
