// The policy and bookkeeping layer in front of the back end's browser: a URL sandbox, a step
// limit and a nominal cost meter, the agent's argument names mapped to the back end's, and
// each answer reshaped into a compact result. A policy refusal throws; a back-end failure
// comes back as a result with `ok` false.
import { native } from "../../../../platform/native/native";
import { checkReadPath } from "../safetyGuard";
import { errorText } from "../../../../platform/strings";

export interface BrowserSandbox {
  allowedDomains: string[];
  blockedUrls: string[];
  stepLimit: number;
  timeout: number;
  viewport: { width: number; height: number };
  headless: boolean;
}

export const DEFAULT_BROWSER_SANDBOX: BrowserSandbox = Object.freeze({
  allowedDomains: [],
  blockedUrls: [],
  stepLimit: 100,
  timeout: 30000,
  viewport: { width: 1280, height: 720 },
  headless: true,
});

export type BrowserInput = { action: string } & Record<string, unknown>;
export type BrowserResult = Record<string, unknown>;

// ---- meter ----

const COST_PER_STEP = 0.002;
const meter = { steps: 0, costUsd: 0 };
const round4 = (n: number) => Math.round(n * 10000) / 10000;

export function meterStep(): { step: number; costUsd: number } {
  meter.steps += 1;
  meter.costUsd = round4(meter.costUsd + COST_PER_STEP);
  return { step: meter.steps, costUsd: meter.costUsd };
}
export const meterTotals = () => ({ steps: meter.steps, costUsd: meter.costUsd });
export function resetMeter(): void {
  meter.steps = 0;
  meter.costUsd = 0;
}

// ---- URL sandbox ----

const hostOf = (url: string): string | null => {
  try {
    const host = new URL(url).hostname.toLowerCase();
    return host || null;
  } catch {
    return null;
  }
};

// An allow-list entry as a bare host: "https://example.org/docs" → "example.org".
const entryHost = (entry: string) =>
  entry
    .trim()
    .toLowerCase()
    .replace(/^[a-z][a-z0-9+.-]*:\/\//, "")
    .replace(/[/?#].*$/, "")
    .replace(/:\d+$/, "");

// The allow-list is matched on the parsed host only: the host equals an entry or is a
// subdomain of one. A URL that merely mentions an entry, or cannot be parsed, is refused.
export function checkUrl(url: string, sandbox: BrowserSandbox = DEFAULT_BROWSER_SANDBOX): { ok: true } | { ok: false; reason: string } {
  const blocked = sandbox.blockedUrls.find((p) => p && url.includes(p));
  if (blocked !== undefined) return { ok: false, reason: `blocked url pattern "${blocked}" matched: ${url}` };
  const allowed = sandbox.allowedDomains.map(entryHost).filter(Boolean);
  if (!allowed.length) return { ok: true };
  const host = hostOf(url);
  if (host && allowed.some((d) => host === d || host.endsWith(`.${d}`))) return { ok: true };
  return { ok: false, reason: `domain not allowed: ${url}` };
}

const SEARCH_PAGES: Record<string, (q: string) => string> = {
  google: (q) => `https://www.google.com/search?q=${encodeURIComponent(q)}`,
  duckduckgo: (q) => `https://duckduckgo.com/?q=${encodeURIComponent(q)}`,
  bing: (q) => `https://www.bing.com/search?q=${encodeURIComponent(q)}`,
};

const str = (v: unknown) => (typeof v === "string" ? v : "");
const cut = (v: unknown, max = 8000) => (typeof v === "string" ? v.slice(0, max) : v);

function targetUrl(input: BrowserInput): string {
  if (str(input.url)) return str(input.url);
  const query = str(input.query);
  if (input.action === "search") return (SEARCH_PAGES[str(input.engine)] ?? SEARCH_PAGES.google)(query);
  if (input.action === "web_search") return SEARCH_PAGES.google(query);
  return "";
}

// ---- the action ----

function backendParams(input: BrowserInput, sandbox: BrowserSandbox): Record<string, unknown> {
  const params: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(input)) if (k !== "action" && v !== undefined) params[k] = v;
  if (input.action === "eval" && params.js === undefined && params.script !== undefined) {
    params.js = params.script;
    delete params.script;
  }
  if (params.timeoutMs !== undefined) {
    if (params.timeout === undefined) params.timeout = params.timeoutMs;
    delete params.timeoutMs;
  }
  if (params.timeout === undefined) params.timeout = sandbox.timeout;
  return params;
}

const pick = (from: Record<string, unknown>, keys: readonly string[]) => {
  const out: Record<string, unknown> = {};
  for (const k of keys) if (from[k] !== undefined) out[k] = cut(from[k]);
  return out;
};

function shape(action: string, params: Record<string, unknown>, answer: Record<string, unknown>, sandbox: BrowserSandbox): Record<string, unknown> | null {
  const { timeout: _timeout, ...given } = params;
  const withAnswer = { ...given, ...mapTexts(answer) };
  switch (action) {
    case "navigate":
      return { url: str(answer.url) || params.url, title: str(answer.title), content: cut(str(answer.content)) };
    case "click":
    case "type":
    case "tap":
      return { ...withAnswer, clickCount: withAnswer.clickCount ?? 1 };
    case "type_text":
    case "press_keys":
    case "back":
    case "wait":
    case "capture":
    case "focus_tab":
    case "upload":
    case "select":
      return withAnswer;
    case "extract":
      return pick({ ...params, ...answer }, ["selector", "goal", "error", "text", "html", "outer", "count"]);
    case "screenshot": {
      const base64 = answer.base64 ?? answer.data;
      if (typeof base64 !== "string" || !base64) return null;
      return { base64, mime: str(answer.mime) || "image/png", bytes: answer.bytes, url: answer.url, fullPage: answer.fullPage };
    }
    case "eval":
      return { js: params.js, result: cut(answer.result), url: answer.url };
    case "state":
      return { url: answer.url, title: answer.title, viewport: answer.viewport ?? sandbox.viewport, tabs: answer.tabs, elements: answer.elements };
    case "waitFor":
      return { ...(params.selector !== undefined ? { selector: params.selector } : { timeout: params.timeout }), ...mapTexts(answer) };
    case "scroll": {
      const where =
        params.index !== undefined ? { index: params.index } : { amount: params.amount ?? (typeof params.pages === "number" ? params.pages * 800 : 400) };
      return { direction: params.direction, ...where, ...mapTexts(answer) };
    }
    case "new_tab":
      return { url: answer.url ?? params.url, title: answer.title, tabIndex: answer.tabIndex };
    case "close_tab":
      return { tabIndex: answer.tabIndex ?? params.tabIndex, remainingTabs: answer.remainingTabs ?? 0 };
    case "web_search":
    case "search":
      return { query: params.query, engine: str(params.engine) || "google", url: answer.url, title: answer.title, content: cut(answer.content) };
    case "read_page":
      return pick(answer, ["url", "title", "text", "html", "elements"]);
    case "scroll_to":
      return { text: params.text, found: answer.found ?? false, url: answer.url };
    case "find":
      return { query: params.query, results: Array.isArray(answer.results) ? answer.results : [], count: answer.count };
    case "list_options":
      return { index: params.index, options: answer.options };
    case "pick_option":
      return { index: params.index, optionText: params.optionText, ...mapTexts(answer) };
    case "extract_structured": {
      const max = typeof params.maxContentLength === "number" ? params.maxContentLength : 8000;
      return {
        goal: params.goal,
        outputSchema: params.outputSchema,
        text: cut(answer.text, max),
        html: cut(answer.html, max),
        hint: answer.hint ?? "Pass text/html + outputSchema to extraction LLM upstream",
      };
    }
    default:
      return answer;
  }
}

const mapTexts = (answer: Record<string, unknown>) => Object.fromEntries(Object.entries(answer).map(([k, v]) => [k, cut(v)]));

export async function executeBrowserAction(input: BrowserInput, sandbox: BrowserSandbox = DEFAULT_BROWSER_SANDBOX): Promise<BrowserResult> {
  if (meter.steps >= sandbox.stepLimit) return { error: `browser step limit ${sandbox.stepLimit} hit`, steps: meter.steps };
  const url = targetUrl(input);
  if (url) {
    const verdict = checkUrl(url, sandbox);
    if (!verdict.ok) throw new Error(verdict.reason);
  }
  // Local files go to a web page only when the guard would let the agent read them.
  if (input.action === "upload") {
    const paths = Array.isArray(input.filePaths) ? input.filePaths : [];
    for (const p of paths) {
      const verdict = checkReadPath(p);
      if (!verdict.ok) throw new Error(`upload refused: ${verdict.reason}`);
    }
  }
  if (input.action === "navigate" && !url) return { error: "url required for navigate" };
  const { step, costUsd } = meterStep();
  if (input.action === "finish") return { action: "finish", text: input.text, success: input.success ?? true, isDone: true, step, costUsd, ok: true };
  const action = input.action === "search" ? "web_search" : input.action;
  const params = backendParams(input, sandbox);
  let answer: Record<string, unknown>;
  try {
    answer = await native.browserExecute(action, params, { headless: sandbox.headless, viewport: sandbox.viewport });
  } catch (error) {
    return { action: input.action, error: errorText(error), ok: false, step, costUsd };
  }
  const shaped = shape(input.action, params, answer, sandbox);
  if (shaped === null) return { error: "screenshot failed", step, costUsd };
  if (input.action === "state") return { action: input.action, ...shaped, ok: true, ...meterTotals() };
  return { action: input.action, ...shaped, ok: true, step, costUsd };
}

// Closes both of the back end's browsers and starts the meter again.
export async function closeBrowser(): Promise<void> {
  try {
    await native.browserClose();
  } catch {
    // already closed or never started
  }
  resetMeter();
}
