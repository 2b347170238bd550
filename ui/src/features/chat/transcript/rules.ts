// The transcript's pure rules: the shown window, how an assistant reply's parts are grouped,
// the streaming reveal step, plan extraction, the dividers' numbers, turn navigation labels,
// the user message's chips and the restore dialog's text.
import { TRANSCRIPT_PAGE_SIZE, type PageMessage } from "../engine/store/types";
import { isToolPart, toolPartName as toolName } from "../tool-cards/rules";

export const STALL_MS = 150_000;
export const STALL_CHECK_MS = 10_000;
export const CONTINUE_PROMPT = "Continue from where you stopped. Don't recap — just keep going.";
export const STALL_TEXT = "No response for a few minutes — this turn has stalled. Retry to continue, or stop it and send a new prompt.";

export const windowStart = (stored: number | undefined, count: number) =>
  Math.max(0, Math.min(stored ?? Number.POSITIVE_INFINITY, count - TRANSCRIPT_PAGE_SIZE));

export const stepCap = (maxAgentSteps: unknown) => {
  const n = Number(maxAgentSteps);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 100;
};

// ---- streaming reveal ----

// The shown length after one frame: grows by max(2, ceil(remaining/150)), then back to just
// after a space or newline within 8 characters, always by at least one.
export function revealStep(text: string, shown: number): number {
  if (shown >= text.length) return text.length;
  const remaining = text.length - shown;
  const target = Math.min(text.length, shown + Math.max(2, Math.ceil(remaining / 150)));
  if (target >= text.length) return text.length;
  for (let i = target; i > target - 8 && i > shown; i--) {
    const c = text[i - 1];
    if (c === " " || c === "\n") return Math.max(shown + 1, i);
  }
  return Math.max(shown + 1, target);
}

// ---- folding ----

// A reply longer than this is drawn folded, up to the end of the line where it passes either
// bound, with "Show all".
export const FOLD_CHARS = 256 * 1024;
export const FOLD_LINES = 1000;

// Where a long text is folded (the length shown), or null when it is shown whole. Only the
// folded start is read, however long the text.
export function foldAt(text: string): number | null {
  let kept = 0;
  let lines = 0;
  for (let start = 0; ;) {
    const newline = text.indexOf("\n", start);
    const end = newline < 0 ? text.length : newline;
    if (end > FOLD_CHARS) return kept > 0 ? kept : FOLD_CHARS;
    if (newline < 0) return null;
    if (++lines >= FOLD_LINES) return text.length - end > 1 ? end : null;
    kept = end;
    start = newline + 1;
  }
}

// ---- segmenting ----

export { isToolPart, toolName };

type Part = Record<string, unknown> & { type: string };
const collapse = (s: string) => s.replace(/\s+/g, " ").trim();

export function isShortText(text: string): boolean {
  if (/\n\s*\n/.test(text) && text.includes("\n") && text.length > 120) return false;
  if (text.length > 240) return false;
  if (/^\s*([-*+]\s|\d+[.)]\s|#{1,6}\s|\||```|~~~)/m.test(text)) return false;
  return true;
}

export type Segment = { kind: "process"; parts: Part[] } | { kind: "part"; part: Part };

export function segmentParts(parts: readonly Part[]): Segment[] {
  const reasoningTexts = new Set(parts.filter((p) => p.type === "reasoning").map((p) => collapse(String(p.text ?? ""))));
  const kept = parts.filter((p) => p.type !== "step-start" && !(p.type === "text" && reasoningTexts.has(collapse(String(p.text ?? "")))));
  let last = -1;
  kept.forEach((p, i) => isToolPart(p) && (last = i));
  const out: Segment[] = [];
  kept.forEach((p, i) => {
    const joins = isToolPart(p) || (i < last && (p.type === "reasoning" || (p.type === "text" && isShortText(String(p.text ?? "")))));
    if (joins) {
      const prev = out[out.length - 1];
      if (prev?.kind === "process") prev.parts.push(p);
      else out.push({ kind: "process", parts: [p] });
    } else out.push({ kind: "part", part: p });
  });
  return out;
}

const TOOL_LABELS: Record<string, string> = {
  read_file: "Read",
  write_file: "Write",
  edit_file: "Edit",
  run_command: "Command",
  list_dir: "List",
  grep: "Search",
  glob: "Find",
};
export const toolLabel = (name: string) =>
  TOOL_LABELS[name] ??
  name
    .replace(/[_-]+/g, " ")
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .replace(/\b\w/g, (c) => c.toUpperCase());

export function processLabel(parts: readonly Part[], streaming: boolean): string {
  const tools = parts.filter(isToolPart);
  const reasoning = parts.filter((p) => p.type === "reasoning");
  if (tools.length) return `Used ${tools.length} ${[...new Set(tools.map((t) => toolLabel(toolName(t))))].join(", ")}`;
  if (reasoning.length) return streaming ? "Thinking" : `Used ${reasoning.length} ${reasoning.length === 1 ? "Thought" : "Thoughts"}`;
  return "Updates";
}

// How long a process segment's parts thought, from the times their stream kept; null when a
// part has none (a chat written before they were kept, or a part still open).
export function reasoningMs(parts: readonly Part[]): number | null {
  let total = 0;
  for (const p of parts) {
    const times = (p.providerMetadata as { torvanel?: { startedAt?: unknown; endedAt?: unknown } } | undefined)?.torvanel;
    const start = Number(times?.startedAt);
    const end = Number(times?.endedAt);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) return null;
    total += end - start;
  }
  return parts.length ? total : null;
}

export const reasoningLabel = (streaming: boolean, ms: number | null) =>
  streaming ? "Thinking" : ms === null ? "Thought" : `Thought for ${Math.ceil(ms / 1000)}\u00a0s`;

export interface ProcessPhase {
  live: boolean;
  elapsedMs: number;
  failed: number;
  // A call waits for the user's approval.
  blocked: boolean;
  stopped: boolean;
}

// The process row's meta: the live clock while it works, otherwise the phase it ended in.
export function processMeta(p: ProcessPhase): string {
  if (p.blocked) return "Waiting for approval";
  if (p.live) return ["Working", elapsedText(p.elapsedMs), ...(p.failed ? [`${p.failed} failed`] : [])].join(" · ");
  if (p.failed) return `${p.failed} failed`;
  return p.stopped ? "Stopped" : "";
}

// ---- plan extraction ----

const PLAN_HEADING = /^(?:#{1,4}\s+plan\s*:?\s*|\*\*plan:?\*\*:?\s*|.*\bplan\s*:?\s*)$/i;
const LIST_ITEM = /^\s*(?:[-*+]|\d+[.)])\s+(.*)$/;

export function isPlanHeading(line: string): boolean {
  return PLAN_HEADING.test(line.trim());
}

export interface PlanSplit {
  before: string;
  heading: string;
  steps: string[];
  after: string;
}

export function extractPlan(text: string): PlanSplit | null {
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i++) {
    if (!isPlanHeading(lines[i])) continue;
    let j = i + 1;
    while (j < lines.length && lines[j].trim() === "") j++;
    if (j >= lines.length || !LIST_ITEM.test(lines[j])) continue;
    const steps: string[] = [];
    for (; j < lines.length && LIST_ITEM.test(lines[j]); j++) steps.push(LIST_ITEM.exec(lines[j])![1]);
    const tidy = (s: string) => s.replace(/\n{3,}/g, "\n\n");
    const headingLine = lines[i];
    const m = /^(.*?)(#{1,4}\s+plan.*|\*\*plan.*|\bplan\s*:?\s*)$/i.exec(headingLine);
    const lead = m && !/^#{1,4}\s/.test(headingLine.trim()) ? m[1] : "";
    return { before: tidy([...lines.slice(0, i), lead].join("\n").trim()), heading: headingLine.trim(), steps, after: tidy(lines.slice(j).join("\n").trim()) };
  }
  return null;
}

export const planCount = (n: number) => `${n} ${n === 1 ? "step" : "steps"}`;

// ---- dividers, durations ----

export function tokenCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

export function compactionText(notice: Record<string, unknown>): string {
  const input = Number(notice.inputTokens ?? notice.input);
  const output = Number(notice.outputTokens ?? notice.output);
  if (Number.isFinite(input) && Number.isFinite(output)) return `${tokenCount(input)} in · ${tokenCount(output)} out`;
  const dropped = Number(notice.dropped ?? 0);
  return `${dropped} older result${dropped === 1 ? "" : "s"} elided`;
}

export function elapsedText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
}

// ---- user messages ----

export const textOfMessage = (m: PageMessage) =>
  (Array.isArray(m.parts) ? m.parts : [])
    .filter((p) => p && (p as Part).type === "text")
    .map((p) => String((p as Part).text ?? ""))
    .join("\n");

export interface UserChip {
  kind: "command" | "selection" | "file" | "snippet" | "skill";
  label: string;
}

const MARKER = /^<(?:torvanel|kavri)-command name="([a-z0-9_-]+)"(?:\s+state="[a-z]+")?\s*\/>\n*/;
const lineCount = (s: string) => s.replace(/^\n|\n$/g, "").split("\n").length;

export function userMessageView(text: string): { text: string; chips: UserChip[] } {
  const chips: UserChip[] = [];
  let rest = text;
  const marker = MARKER.exec(rest);
  if (marker) {
    chips.push({ kind: "command", label: `/${marker[1]}` });
    rest = rest.slice(marker[0].length);
  }
  const files: Array<{ name: string; lines: number }> = [];
  rest = rest
    .replace(/<selection source="(terminal|editor)">([\s\S]*?)<\/selection>/g, (_a, src: string, body: string) => {
      chips.push({ kind: "selection", label: `${src === "terminal" ? "Terminal" : "Editor"} selection · ${lineCount(body)}L` });
      return "";
    })
    .replace(/<file name="([^"]*)"[^>]*>([\s\S]*?)<\/file>/g, (_a, name: string, body: string) => {
      files.push({ name, lines: lineCount(body) });
      return "";
    })
    .replace(/<snippet name="([^"]*)">[\s\S]*?<\/snippet>/g, (_a, name: string) => {
      chips.push({ kind: "snippet", label: `#${name}` });
      return "";
    })
    .replace(/<skill name="([^"]*)"[^>]*>[\s\S]*?<\/skill>/g, (_a, name: string) => {
      chips.push({ kind: "skill", label: `@${name}` });
      return "";
    })
    .trim();
  for (const f of files) {
    const base = f.name.slice(f.name.lastIndexOf("/") + 1);
    const mentioned =
      rest.includes(`@${f.name}`) || rest.includes(`@"${f.name}`) || new RegExp(`@\\S*${base.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`).test(rest);
    if (!mentioned) chips.push({ kind: "file", label: `${f.name} · ${f.lines}L` });
  }
  return { text: rest, chips };
}

export function textSize(text: string): "compact" | "default" | "expanded" {
  const lines = text.split("\n").length;
  if (text.length <= 32 && lines === 1) return "compact";
  if (text.length < 150 && lines <= 2) return "default";
  return "expanded";
}

export function turnLabel(text: string, index: number): string {
  const clean = text
    .replace(/<[^>]*>/g, "")
    .replace(/\s+/g, " ")
    .trim();
  return clean ? clean.slice(0, 48) : `Turn ${index + 1}`;
}

export function restoreText(message: PageMessage, later: number): string {
  const text = textOfMessage(message).trim();
  const hasImage = (Array.isArray(message.parts) ? message.parts : []).some((p) => (p as Part).type === "file");
  const what = text ? text.slice(0, 60) : hasImage ? "image attachment" : "this message";
  return `Removes “${what}”${later > 0 ? ` and ${later} later message${later === 1 ? "" : "s"}` : ""}.`;
}

export const hasSnapshot = (m: PageMessage) =>
  Array.isArray(m.annotations) && m.annotations.some((a) => !!a && (a as Part).type === "snapshot" && typeof (a as Part).hash === "string");

// Whether the list still follows the end after a scroll event. Only the user's own move away
// from the end stops it: a fast reply grows the list between the scroll to its end and that
// scroll's event, which then finds the end further off although nobody scrolled.
export const FOLLOW_SLACK_PX = 80;
export function followsAfterScroll(following: boolean, fromEnd: number, movedUp: boolean): boolean {
  return fromEnd < FOLLOW_SLACK_PX || (following && !movedUp);
}

// The current turn-navigation item: the last whose top is at or above 45 % of the container.
export function currentTurn(tops: readonly number[], containerTop: number, containerHeight: number): number {
  const line = containerTop + containerHeight * 0.45;
  let current = 0;
  tops.forEach((t, i) => t <= line && (current = i));
  return current;
}

export const barScale = (distance: number | null) => (distance === null ? 0.4 : Math.max(1 - 0.22 * distance, 0.4));

// The turn bars drawn for a nav scrolled to `scrollTop` and `height` px tall: those in view
// and `overscan` on each side, as [first, end). A chat of thousands of turns draws a screenful.
export const TURN_BAR_PX = 9;
export function barWindow(count: number, scrollTop: number, height: number, overscan = 4): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / TURN_BAR_PX) - overscan);
  const end = Math.min(count, Math.ceil((scrollTop + Math.max(0, height)) / TURN_BAR_PX) + overscan);
  return [Math.min(first, end), end];
}

// The nav's offset that shows bar `index`: unchanged while it is in view, else the bar centred.
export function barInView(index: number, scrollTop: number, height: number): number {
  const top = index * TURN_BAR_PX;
  if (top >= scrollTop && top + TURN_BAR_PX <= scrollTop + height) return scrollTop;
  return Math.max(0, top - Math.floor(height / 2));
}

// ---- model-change divider ----

// A model's label for the divider: the catalogue's, "Custom endpoint" for a custom endpoint's
// id, else the id's last path segment.
export function modelLabel(id: string, catalogueLabel?: (id: string) => string | undefined): string {
  const label = catalogueLabel?.(id);
  if (label) return label;
  if (id.startsWith("compat-")) return "Custom endpoint";
  return id.split("/").filter(Boolean).pop() ?? id;
}

// The model of each assistant message (its own `model`, else the one recorded for its id)
// compared with the previous assistant message's: the indices where it changed, with the new id.
const ownModel = (m: PageMessage, recorded: (id: string) => string | undefined) => {
  const own = (m as { model?: unknown }).model;
  return typeof own === "string" && own ? own : recorded(m.id);
};

// The model in effect before `at`: the nearest earlier assistant message's that has one.
export function modelBefore(messages: readonly PageMessage[], at: number, recorded: (id: string) => string | undefined): string | undefined {
  for (let i = Math.min(at, messages.length) - 1; i >= 0; i--) {
    const m = messages[i];
    const model = m.role === "assistant" ? ownModel(m, recorded) : undefined;
    if (model) return model;
  }
  return undefined;
}

// Where a divider goes, for the messages from `from` on (the shown ones: a stream's deltas and
// a long chat's opening then cost the window, not the chat): index → the new model.
export function modelChanges(
  messages: readonly PageMessage[],
  recorded: (id: string) => string | undefined,
  from = 0,
  previous: string | undefined = modelBefore(messages, from, recorded),
): Map<number, string> {
  const out = new Map<number, string>();
  for (let i = Math.max(0, from); i < messages.length; i++) {
    const m = messages[i];
    if (m.role !== "assistant") continue;
    const model = ownModel(m, recorded);
    if (model && previous && model !== previous) out.set(i, model);
    if (model) previous = model;
  }
  return out;
}

// ---- the reply's footer ----

// A reply's duration: seconds below a minute (at least 1), then minutes and seconds, then
// hours, minutes and seconds, zero parts left out.
export function replyDuration(ms: number): string {
  const total = Math.max(1, Math.round(ms / 1000));
  if (total < 60) return `${total}s`;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return [h ? `${h}h` : "", m ? `${m}m` : "", s ? `${s}s` : ""].filter(Boolean).join(" ");
}

// The measured duration of a reply seen streaming: at least 300 ms once done, at least 200 ms
// while still measuring.
export const measuredDuration = (startedAt: number, endedAt: number | null, nowMs: number) =>
  endedAt === null ? Math.max(200, nowMs - startedAt) : Math.max(300, endedAt - startedAt);

// ---- row heights before a row is measured ----

// A row's height guessed from its message alone (no layout, no Markdown parse): lines of text
// at the column's width, fenced code lines, table rows and tool rows. The virtualiser corrects
// it once the row is drawn.
const CHARS_PER_LINE = 90;
const LINE_PX = 22;
export function estimateRowHeight(message: PageMessage): number {
  const parts = (Array.isArray(message.parts) ? message.parts : []) as Part[];
  let px = message.role === "user" ? 40 : 48;
  for (const part of parts) {
    if (part.type === "text") {
      for (const line of String(part.text ?? "").split("\n")) px += line.trim() ? Math.ceil(line.length / CHARS_PER_LINE) * LINE_PX : 8;
      px += 12;
    } else if (part.type === "reasoning") px += 32;
    else if (isToolPart(part)) px += 36;
  }
  return Math.min(px, 20_000);
}

// Whether the rows now in view are all new: none of them was mounted before, so the view
// jumped past everything mounted around it.
export function jumpedPast(mounted: ReadonlySet<unknown>, inView: readonly unknown[]): boolean {
  return mounted.size > 0 && inView.length > 0 && !inView.some((key) => mounted.has(key));
}
