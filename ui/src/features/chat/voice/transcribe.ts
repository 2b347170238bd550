// Turning a recording into text with the chosen engine.
import { experimental_transcribe as transcribe } from "ai";

import { loadModelClients } from "../engine/models/clients";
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

// A multipart form as bytes and its content type, built here: the host's HTTP proxy carries
// bytes, and WebKit cannot always read a form's blobs back out of a FormData.
type Field = [name: string, value: string] | [name: string, file: Blob, fileName: string];
async function multipart(fields: Field[]): Promise<{ body: Uint8Array; contentType: string }> {
  const boundary = `----torvanel${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;
  const enc = new TextEncoder();
  const parts: Uint8Array[] = [];
  for (const [name, value, fileName] of fields) {
    if (typeof value === "string") {
      parts.push(enc.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`));
      continue;
    }
    const type = value.type || "application/octet-stream";
    parts.push(enc.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="${fileName}"\r\nContent-Type: ${type}\r\n\r\n`));
    parts.push(new Uint8Array(await value.arrayBuffer()), enc.encode("\r\n"));
  }
  parts.push(enc.encode(`--${boundary}--\r\n`));
  const body = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) body.set(p, (at += p.length) - p.length);
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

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
  const audio = new Blob([(await wav()) as BlobPart], { type: "audio/wav" });
  const { body, contentType } = await multipart([
    ["file", audio, "audio.wav"],
    ["response_format", "text"],
  ]);
  let res: Response;
  try {
    res = await fetchFn(`${base.base}/inference`, {
      method: "POST",
      headers: { "Content-Type": contentType },
      body: body as BodyInit,
      redirect: "manual",
      signal: timed(timeoutMs),
    });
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
      const { createOpenAI } = await loadModelClients();
      const openai = createOpenAI({ apiKey: deps.keys.openai, fetch: deps.fetch });
      const audio = new Uint8Array(await recording.blob.arrayBuffer());
      return (await transcribe({ model: openai.transcription("whisper-1"), audio })).text.trim();
    }
    case "groq": {
      if (!deps.keys.groq) throw new Error("Groq API key is not configured");
      const { body, contentType } = await multipart([
        ["file", recording.blob, recording.fileName],
        ["model", deps.groqModel],
        ["response_format", "text"],
      ]);
      const res = await deps.fetch("https://api.groq.com/openai/v1/audio/transcriptions", {
        method: "POST",
        headers: { Authorization: `Bearer ${deps.keys.groq}`, "Content-Type": contentType },
        body: body as BodyInit,
        signal: timed(CLOUD_TIMEOUT_MS),
      });
      if (!res.ok) throw await failure("STT request failed", res);
      return (await res.text()).trim();
    }
    case "torvanel": {
      if (!deps.accountToken) throw new Error("Sign in under Settings → Account to use Torvanel Cloud dictation.");
      const { body, contentType } = await multipart([
        ["file", recording.blob, recording.fileName],
        ["response_format", "text"],
      ]);
      const res = await deps.fetch(`${deps.cloudBase.replace(/\/+$/, "")}/v1/audio/transcriptions`, {
        method: "POST",
        headers: { Authorization: `Bearer ${deps.accountToken}`, "Content-Type": contentType },
        body: body as BodyInit,
        signal: timed(CLOUD_TIMEOUT_MS),
      });
      if (!res.ok) throw await failure("Torvanel Cloud STT failed", res);
      const answer = await res.text();
      try {
        const parsed = JSON.parse(answer) as { text?: unknown };
        if (typeof parsed.text === "string") return parsed.text.trim();
      } catch {
        // a plain-text answer
      }
      return answer.trim();
    }
  }
}
