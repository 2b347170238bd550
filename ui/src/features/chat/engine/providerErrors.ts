// Three small pure services of the chat: one short, secret-free line for a model provider's
// error (often JSON nested inside error objects), the prompt with which another agent takes
// over a conversation, and whether a failed turn may be retried on its own.

export const DEFAULT_PROVIDER_ERROR = "The AI provider rejected the request. Check the selected model and provider settings, then try again.";
export const MAX_ERROR_CHARS = 800;
export const HANDOFF_TURNS = 12;
export const HANDOFF_TURN_CHARS = 900;
export const MAX_RETRY_ATTEMPTS = 3;

export const PLATFORM_LIMIT_TITLE = "Cloudflare Durable Objects daily limit reached";
export const PLATFORM_LIMIT_DETAIL = "Automatic retries are paused while the hosting platform's daily limit is active. It lifts at 00:00 UTC.";
export const PLATFORM_LIMIT_CANCEL =
  "The stream was stopped locally. Cancelling the cloud run works again once the Cloudflare Durable Objects daily limit lifts.";
export const PLATFORM_LIMIT_CANCEL_SHORT = "The stream was stopped locally. Cancelling the cloud run works again once the daily limit lifts.";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const nonBlank = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

function parsedText(text: string): unknown {
  const t = text.trim();
  if (!t.startsWith("{") && !t.startsWith("[")) return text;
  try {
    return JSON.parse(t);
  } catch {
    return text;
  }
}

interface Found {
  message: string;
  code?: string;
}

const SEARCH_FIELDS = ["error", "responseBody", "body", "data", "cause"] as const;

function innermost(value: unknown, depth: number, seen: Set<object>): Found | null {
  if (depth > 5) return null;
  if (typeof value === "string") {
    const parsed = parsedText(value);
    if (parsed === value) return nonBlank(value) ? { message: value } : null;
    return innermost(parsed, depth + 1, seen);
  }
  if (!isObject(value) || seen.has(value)) return null;
  seen.add(value);
  const ownCode = nonBlank(value.code) ? value.code : typeof value.code === "number" ? String(value.code) : undefined;
  const fields = SEARCH_FIELDS.filter((f) => value[f] !== undefined && value[f] !== null);
  for (const field of fields) {
    const inner = innermost(value[field], depth + 1, seen);
    if (inner) return { message: inner.message, code: inner.code ?? ownCode };
  }
  // An Error's message is not an own enumerable field, but it is read the same way.
  if (nonBlank(value.message)) return { message: value.message, code: ownCode };
  return null;
}

// Published key formats: OpenAI (and its project keys), Anthropic, xAI, Groq; Google's longer.
const KEY_PATTERN = /(?<![A-Za-z0-9_-])(?:(?:sk-proj-|sk-ant-|sk-|xai-|gsk_)[A-Za-z0-9_-]{8,}|AIza[A-Za-z0-9_-]{20,})(?![A-Za-z0-9_-])/g;

export function redactSecrets(text: string): string {
  return text.replace(/\bBearer\s+\S+/gi, "Bearer [redacted]").replace(KEY_PATTERN, "[redacted]");
}

const CODE_LABELS: Record<string, string> = {
  model_not_found: "Model unavailable",
  not_found_error: "Model unavailable",
  invalid_api_key: "Authentication failed",
  authentication_error: "Authentication failed",
  insufficient_quota: "Quota exceeded",
  rate_limit_exceeded: "Rate limit reached",
  rate_limit_error: "Rate limit reached",
};

export function formatProviderError(error: unknown): string {
  const found = innermost(error, 0, new Set());
  if (!found) return DEFAULT_PROVIDER_ERROR;
  let message = found.message;
  const retry = message.indexOf("AI_RetryError:");
  const last = message.indexOf("Last error:");
  if (retry >= 0 && last >= 0) message = message.slice(last + "Last error:".length).trim();
  message = redactSecrets(message).replace(/\s+/g, " ").trim();
  if (message.length > MAX_ERROR_CHARS) message = message.slice(0, MAX_ERROR_CHARS - 3) + "...";
  if (!message) return DEFAULT_PROVIDER_ERROR;
  const known = found.code ? CODE_LABELS[found.code.toLowerCase()] : undefined;
  const label = known ?? (/\bmodel\b.*(?:limited preview|not available|not found)/i.test(message) ? "Model unavailable" : "");
  return label ? `${label}: ${message}` : message;
}

interface HandoffMessage {
  role: string;
  parts?: Array<{ type?: string; text?: string }>;
}

function messageText(message: HandoffMessage): string {
  const lines: string[] = [];
  for (const part of message.parts ?? []) {
    const type = part?.type ?? "";
    if (type === "text" && typeof part.text === "string") lines.push(part.text);
    else if (type.startsWith("tool-")) lines.push(`[tool ${type.slice(5)}]`);
  }
  return lines.join("\n").trim();
}

export function buildHandoffPrompt(messages: readonly HandoffMessage[], options: { turns?: number; agentLabel?: string } = {}): string | null {
  const turns = messages
    .map((m) => ({ role: m.role, text: messageText(m) }))
    .filter((m) => m.text)
    .slice(-(options.turns ?? HANDOFF_TURNS));
  if (turns.length === 0) return null;
  const speaker = (role: string) => (role === "user" ? "User: " : role === "assistant" ? "Assistant: " : "System: ");
  const body = turns.map(({ role, text }) => {
    const line = speaker(role) + text;
    return line.length > HANDOFF_TURN_CHARS ? line.slice(0, HANDOFF_TURN_CHARS).trimEnd() + "…" : line;
  });
  const who = options.agentLabel ? ` (you are ${options.agentLabel})` : "";
  return [
    `You are taking over this thread${who}. Earlier turns were produced by another agent, so here is the thread so far — keep its decisions, file names and open questions.`,
    "",
    body.join("\n\n"),
    "",
    "Continue from the last user message.",
  ].join("\n");
}

const PLAIN_MARKERS = ["durable objects", "service requests are temporarily blocked", "free tier limit", "101,562,500,000", "101562500000"];
const DURATION_NEAR_LIMIT = /\bduration\b[^.]{0,120}?\b(?:limit|exceeded|quota|blocked)\b|\b(?:limit|exceeded|quota|blocked)\b[^.]{0,120}?\bduration\b/i;
const LIMIT_FIELDS = ["message", "error", "body", "responseBody", "detail", "reason", "cause", "data", "text"] as const;

function collectTexts(value: unknown, depth: number, seen: Set<object>, out: string[]): void {
  if (depth > 6) return;
  if (typeof value === "string") {
    out.push(value);
    return;
  }
  if (!isObject(value) || seen.has(value)) return;
  seen.add(value);
  for (const field of LIMIT_FIELDS) if (value[field] !== undefined) collectTexts(value[field], depth + 1, seen, out);
}

export function isPlatformLimitError(value: unknown): boolean {
  const texts: string[] = [];
  collectTexts(value, 0, new Set(), texts);
  return texts.some((t) => {
    const lower = t.toLowerCase();
    return PLAIN_MARKERS.some((m) => lower.includes(m)) || DURATION_NEAR_LIMIT.test(t);
  });
}

export function retryDecision(input: { message: unknown; retryable: boolean; attempt: number; maxAttempts?: number }): {
  retry: boolean;
  platformLimit: boolean;
} {
  if (isPlatformLimitError(input.message)) return { retry: false, platformLimit: true };
  return { retry: input.retryable && input.attempt < (input.maxAttempts ?? MAX_RETRY_ATTEMPTS), platformLimit: false };
}
