// Which path a dictation takes, and the checks on the engines' addresses.

export type SttProvider = "torvanel" | "local" | "openai" | "groq" | "whispercpp";
export const PROVIDER_LABELS: Record<SttProvider, string> = {
  torvanel: "Torvanel Cloud",
  local: "Local model",
  openai: "OpenAI",
  groq: "Groq",
  whispercpp: "Whisper.cpp",
};

export const LOCAL_UNSUPPORTED =
  "Downloaded local models cannot run in Torvanel yet. To transcribe offline, start a Whisper.cpp server with a compatible model and select Whisper.cpp (Custom Server) in Settings → Voice & Speech.";
export const NOT_LOOPBACK = "Whisper.cpp must run on a loopback address (localhost or 127.x.x.x) to keep transcription local.";

export interface Readiness {
  provider: SttProvider;
  signedIn: boolean;
  keys: { openai?: string | null; groq?: string | null };
  localModelDownloaded: boolean;
}

export function providerReady(r: Readiness): boolean {
  switch (r.provider) {
    case "torvanel":
      return r.signedIn;
    case "openai":
      return !!r.keys.openai;
    case "groq":
      return !!r.keys.groq;
    case "local":
      return r.localModelDownloaded;
    case "whispercpp":
      return true;
  }
}

export type StartPlan = { path: "record" } | { path: "browser" } | { path: "error"; message: string };

// The start rules before the microphone is asked for; `record` and `browser` need it.
export function planStart(r: Readiness, can: { record: boolean; browser: boolean }): StartPlan {
  if (!can.record && !can.browser) return { path: "error", message: "Voice input is not supported in this environment." };
  if (r.provider === "local" && !r.localModelDownloaded && !can.browser) return { path: "error", message: LOCAL_UNSUPPORTED };
  const ready = providerReady(r);
  if (!ready && r.provider === "torvanel" && !can.browser)
    return {
      path: "error",
      message: "Sign in under Settings → Account to use Torvanel Cloud dictation, or choose another provider under Settings → Voice & Speech.",
    };
  if (!ready && can.browser) return { path: "browser" };
  if (!ready)
    return {
      path: "error",
      message: `Voice input requires a ${PROVIDER_LABELS[r.provider]} API key, or select another provider in Settings → Voice & Speech.`,
    };
  if (!can.record) return { path: "error", message: "Audio recording is not supported in this environment." };
  return { path: "record" };
}

// The whisper.cpp base address, or the reason it is refused: loopback only, no credentials,
// query or fragment.
export function whisperCppBase(raw: string): { ok: true; base: string } | { ok: false; error: string } {
  const trimmed = raw.trim().replace(/\/+$/, "");
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { ok: false, error: `Invalid Whisper.cpp URL: ${raw}` };
  }
  const host = url.hostname.replace(/^\[|\]$/g, "");
  const loopback = host === "localhost" || host === "::1" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
  const clean = !url.username && !url.password && !url.search && !url.hash && !trimmed.includes("?") && !trimmed.includes("#");
  if (!/^https?:$/.test(url.protocol) || !loopback || !clean) return { ok: false, error: NOT_LOOPBACK };
  return { ok: true, base: trimmed };
}
