// The question card's pure rules: recommended options, what counts as answered, the answers
// sent, the summary of an answered call, and the approval card's texts.
import type { Question } from "../engine/permissions/askUserStore";

const MARK = /\s*\(\s*(?:recommended|suggested)\s*\)\s*$/i;
export const isRecommended = (label: string) => MARK.test(label);
export const shownLabel = (label: string) => label.replace(MARK, "");

export interface QuestionDraft {
  selected: string[];
  custom: string;
  skipped: boolean;
}

export function initialDrafts(questions: readonly Question[]): QuestionDraft[] {
  return questions.map((q) => {
    const marked = (q.options ?? []).filter((o) => isRecommended(o.label)).map((o) => o.label);
    return { selected: q.multiSelect ? marked : marked.slice(0, 1), custom: "", skipped: false };
  });
}

export const isAnswered = (d: QuestionDraft) => d.skipped || d.selected.length > 0 || d.custom.trim() !== "";
export const firstUnanswered = (drafts: readonly QuestionDraft[]) => drafts.findIndex((d) => !isAnswered(d));

// Picking an option: single-select sets it (clearing custom text) and moves on; multi toggles.
export function pick(q: Question, d: QuestionDraft, label: string): { draft: QuestionDraft; advance: boolean } {
  if (q.multiSelect)
    return {
      draft: { ...d, skipped: false, selected: d.selected.includes(label) ? d.selected.filter((l) => l !== label) : [...d.selected, label] },
      advance: false,
    };
  return { draft: { ...d, skipped: false, selected: [label], custom: "" }, advance: true };
}

export function typeCustom(q: Question, d: QuestionDraft, text: string): QuestionDraft {
  return { ...d, custom: text, skipped: false, selected: q.multiSelect ? d.selected : [] };
}

export function answersOf(questions: readonly Question[], drafts: readonly QuestionDraft[]): Array<{ id: string; selected: string[]; custom?: string }> {
  return questions.map((q, i) => {
    const d = drafts[i];
    const custom = d.custom.trim();
    if (d.skipped) return { id: q.id, selected: [] };
    if (q.multiSelect) return { id: q.id, selected: [...d.selected], ...(custom ? { custom } : {}) };
    if (custom) return { id: q.id, selected: [], custom };
    return { id: q.id, selected: d.selected.slice(0, 1) };
  });
}

// The answered call's summary row, read from its output.
export function answeredSummary(output: unknown): { title: string; status: string; rows: Array<{ id: string; text: string }> } {
  const o = output && typeof output === "object" ? (output as Record<string, unknown>) : {};
  const rejected = o.rejected === true || o.answered === false;
  const timedOut = o.timedOut === true || o.timed_out === true;
  type A = { id?: unknown; selected?: unknown; custom?: unknown };
  const answers: A[] = Array.isArray(o.answers)
    ? (o.answers as A[])
    : o.question !== undefined
      ? [{ id: o.question, selected: o.selected, custom: o.customText }]
      : [];
  const title = answers.length > 1 ? "Questions" : "Question";
  const status = timedOut ? "Timed out" : rejected ? "Dismissed" : `${answers.length} answered`;
  const rows = answers.map((a) => {
    const sel = Array.isArray(a.selected) ? a.selected.map(String) : typeof a.selected === "string" ? [a.selected] : [];
    const parts = [...sel, ...(typeof a.custom === "string" && a.custom ? [`"${a.custom}"`] : [])];
    return { id: String(a.id ?? ""), text: timedOut ? "Timed out" : rejected ? "Dismissed" : parts.length ? parts.join(", ") : "Skipped" };
  });
  return { title, status, rows };
}

// ---- tool approval ----

const APPROVAL_LABELS: Record<string, string> = {
  write_file: "Create file",
  edit: "Edit file",
  edit_file: "Edit file",
  multi_edit: "Edit file (batch)",
  create_directory: "Create directory",
  bash_run: "Run command",
  run_command: "Run command",
  shell: "Run command",
  bash_background: "Background command",
};
const COMMANDS = new Set(["bash_run", "run_command", "shell", "bash_background"]);
const FILES = new Set(["write_file", "edit", "edit_file", "multi_edit", "create_directory"]);
type Obj = Record<string, unknown>;
const s = (v: unknown) => (typeof v === "string" ? v : "");
const lines = (t: string) => (t === "" ? 0 : t.split("\n").length);
const plural = (n: number, w: string) => `${n} ${w}${n === 1 ? "" : "s"}`;

export function approvalView(tool: string, input: Obj): { label: string; subject: string; detail: string; isCommand: boolean } {
  const label = APPROVAL_LABELS[tool] ?? tool;
  const isCommand = COMMANDS.has(tool);
  const subject = isCommand ? s(input.command) || s(input.cmd) : FILES.has(tool) ? s(input.path) || s(input.filePath) : JSON.stringify(input);
  let detail = "";
  if (tool === "write_file") detail = `${plural(lines(s(input.content)), "line")} · review in diff`;
  else if (tool === "edit" || tool === "edit_file") detail = `−${lines(s(input.old_string))} / +${plural(lines(s(input.new_string)), "line")} · review in diff`;
  else if (tool === "multi_edit") detail = `${plural(Array.isArray(input.edits) ? input.edits.length : 0, "edit")} · review in diff`;
  return { label, subject, detail, isCommand };
}

// Enter answers outside text fields, and inside one only with Ctrl or Cmd.
export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable === true;
}
