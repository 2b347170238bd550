// Turning a recording into text with the chosen engine.
import { createOpenAI } from "@ai-sdk/openai";
import { experimental_transcribe as transcribe } from "ai";

import type { FetchFn } from "../engine/models/proxyFetch";
import { LOCAL_UNSUPPORTED, whisperCppBase, type SttProvider } from "./providers";
import { base64Of, encodeWav, type DecodedAudio } from "./wav";

export const CLOUD_TIMEOUT_MS = 30_000;
export const WHISPERCPP_TIMEOUT_MS = 180_000;

export interface Recording {
  blob: Blob;
  fileName: string;
  // Decodes the recording with the page's audio engine (for the WAV engines).
  decode(): Promise<DecodedAudio>;
}

export interface TranscribeDeps {
  fetch: FetchFn;
  cloudBase: string;
  accountToken: string | null;
  keys: { openai?: string | null; groq?: string | null };
  groqModel: string;
  whispercppBaseURL: string;
  localFileName: string | null;
  transcribeLocal(wavBase64: string, fileName: string): Promise<string>;
}

const timed = (ms: number) => AbortSignal.timeout(ms);

async function failure(prefix: string, res: Response): Promise<Error> {
  const body = await res.text().catch(() => "");
  return new Error(`${prefix} (${res.status}): ${body || res.statusText}`);
}

// whisper.cpp on this machine: the address is checked before any audio is read or sent.
export async function transcribeWhisperCpp(
  wav: () => Promise<Uint8Array>,
  baseURL: string,
  fetchFn: FetchFn,
  timeoutMs = WHISPERCPP_TIMEOUT_MS,
): Promise<string> {
  const base = whisperCppBase(baseURL);
  if (!base.ok) throw new Error(base.error);
  const form = new FormData();
  form.append("file", new File([(await wav()) as BlobPart], "audio.wav", { type: "audio/wav" }));
  form.append("response_format", "text");
  let res: Response;
  try {
    res = await fetchFn(`${base.base}/inference`, { method: "POST", body: form, redirect: "manual", signal: timed(timeoutMs) });
  } catch (error) {
    const name = (error as { name?: string } | null)?.name;
    if (name === "TimeoutError" || name === "AbortError")
      throw new Error("Whisper.cpp: The request timed out. Check that it is running and its URL is correct.");
    throw new Error("Whisper.cpp: Could not reach the server. Check that it is running and its URL is correct.");
  }
  if (!res.ok) throw await failure("STT request failed", res);
  return (await res.text()).trim();
}

const wavOf = (r: Recording) => async () => encodeWav(await r.decode());

export async function transcribeRecording(provider: SttProvider, recording: Recording, deps: TranscribeDeps): Promise<string> {
  switch (provider) {
    case "whispercpp":
      return transcribeWhisperCpp(wavOf(recording), deps.whispercppBaseURL, deps.fetch);
    case "local": {
      if (!deps.localFileName) throw new Error(LOCAL_UNSUPPORTED);
      return deps.transcribeLocal(base64Of(await wavOf(recording)()), deps.localFileName);
    }
    case "openai": {
      if (!deps.keys.openai) throw new Error("OpenAI API key is not configured");
      const openai = createOpenAI({ apiKey: deps.keys.openai, fetch: deps.fetch });
      const audio = new Uint8Array(await recording.blob.arrayBuffer());
      return (await transcribe({ model: openai.transcription("whisper-1"), audio })).text.trim();
    }
    case "groq": {
      if (!deps.keys.groq) throw new Error("Groq API key is not configured");
      const form = new FormData();
      form.append("file", recording.blob, recording.fileName);
      form.append("model", deps.groqModel);
      form.append("response_format", "text");
      const res = await deps.fetch("https://api.groq.com/openai/v1/audio/transcriptions", {
        method: "POST",
        headers: { Authorization: `Bearer ${deps.keys.groq}` },
        body: form,
        signal: timed(CLOUD_TIMEOUT_MS),
      });
      if (!res.ok) throw await failure("STT request failed", res);
      return (await res.text()).trim();
    }
    case "torvanel": {
      if (!deps.accountToken) throw new Error("Sign in under Settings → Account to use Torvanel Cloud dictation.");
      const form = new FormData();
      form.append("file", recording.blob, recording.fileName);
      form.append("response_format", "text");
      const res = await deps.fetch(`${deps.cloudBase.replace(/\/+$/, "")}/v1/audio/transcriptions`, {
        method: "POST",
        headers: { Authorization: `Bearer ${deps.accountToken}` },
        body: form,
        signal: timed(CLOUD_TIMEOUT_MS),
      });
      if (!res.ok) throw await failure("Torvanel Cloud STT failed", res);
      const body = await res.text();
      try {
        const parsed = JSON.parse(body) as { text?: unknown };
        if (typeof parsed.text === "string") return parsed.text.trim();
      } catch {
        // a plain-text answer
      }
      return body.trim();
    }
  }
}
