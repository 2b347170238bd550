// How a failed turn is classified, and the texts shown for it. Pure.

export type TurnErrorClass = "credentials" | "authentication" | "rate-limit" | "retryable" | "other";

export const RETRY_BASE_MS = 1000;
export const NO_HOST_ERROR = "Torvanel runs its agent inside the desktop app. Open Torvanel Desktop to run this turn.";
export const STOPPED_BEFORE_RETRY = "Stopped before the retry ran. Retry to resend the turn.";
export const STEER_NEEDS_DESKTOP = "Steering needs the running desktop agent. Open Torvanel Desktop to steer a live turn.";
export const FOLLOW_UP_REQUIRED = "A follow-up message is required.";
export const signInError = (modelId: string) =>
  `Sign in to Torvanel to use "${modelId}", or connect your own provider key or local model in Settings → Models.`;
export const retryingText = (seconds: number) => `Network error, retrying in ${seconds}s...`;

const CREDENTIALS = ["candidates exhausted", "all model candidates", "upstream rejected credentials"];
const AUTH = ["missing or invalid authorization", "authentication failed", "invalid_api_key", "upstream denied access"];
const RATE = ["rate limit", "429", "too many requests"];
const CONTEXT = ["context_length_exceeded", "maximum context length"];
const CONNECTION = [
  "connection error",
  "forcibly closed",
  "10054",
  "econnreset",
  "broken pipe",
  "network error",
  "connection reset",
  "client error (sendrequest)",
  "channel closed",
];
const SERVER_CODES = ["500", "502", "503", "504"];
const TRANSIENT = [
  "timeout",
  "fetch failed",
  "empty response",
  "ended without an answer",
  "cut off before it finished",
  "did not start responding",
  "went quiet for",
];

// The part of an error message that matters: a retry wrapper's last error.
export function innerErrorMessage(message: string): string {
  if (message.includes("AI_RetryError:") && message.includes("Last error:")) return message.slice(message.indexOf("Last error:") + 11).trim();
  return message;
}

export function classifyTurnError(message: string): TurnErrorClass {
  const lower = message.toLowerCase();
  const any = (list: readonly string[]) => list.some((w) => lower.includes(w));
  if (any(CREDENTIALS)) return "credentials";
  if (any(AUTH)) return "authentication";
  if (any(RATE)) return "rate-limit";
  if (any(CONTEXT) || any(CONNECTION) || SERVER_CODES.some((c) => message.includes(c)) || any(TRANSIENT)) return "retryable";
  return "other";
}

// 1 s, 2 s, 4 s for the first, second and third retry.
export const retryDelayMs = (attempt: number) => RETRY_BASE_MS * 2 ** (attempt - 1);

export function rateLimitText(worded: string, message: string, model: string, fallback: string | null): string {
  if (message.includes("compat-"))
    return fallback
      ? `${worded} — "${model}" is rate-limited. Auto-fallback available: "${fallback}". Click Retry to try with fallback, or switch models in Settings → Models.`
      : `${worded} — Your custom endpoint (Console) is rate-limited. Try again in a minute or switch to a different model in Settings → Models.`;
  return fallback
    ? `${worded} — Rate limit hit on "${model}". Fallback: "${fallback}". Click Retry to try fallback.`
    : `${worded} — Rate limit hit. Please wait a minute and try again, or switch models.`;
}

// The result code of a failed child-session call.
export function childFailureCode(message: string, op: "list" | "load" | "followUp" | "cancel"): string {
  if (op === "followUp" && message.includes("MAX_RUNS_EXCEEDED")) return "MAX_RUNS_EXCEEDED";
  if (message.includes("NOT_FOUND")) return "NOT_FOUND";
  if ((op === "followUp" || op === "cancel") && message.includes("UNAUTHORIZED")) return "FORBIDDEN";
  return "NATIVE_ERROR";
}
