// Questions the agent asks the user (the ask_user tool): normalised, bounded, pending until
// answered, rejected or five minutes old.
import { create } from "zustand";

import { now } from "../../../../platform/clock";
import { randomBase36 } from "../../../../platform/ids";

export interface QuestionOption {
  label: string;
  description?: string;
}
export interface Question {
  id: string;
  question: string;
  header?: string;
  options?: QuestionOption[];
  multiSelect: boolean;
}
export interface QuestionRequest {
  questions: Question[];
  allowCustom: boolean;
}
export interface QuestionAnswer {
  id: string;
  selected: string[];
  custom?: string;
}
export interface QuestionResult {
  questionId: string;
  rejected: boolean;
  answers: QuestionAnswer[];
}
export interface PendingQuestion {
  id: string;
  callId?: string;
  sessionId: string;
  request: QuestionRequest;
  resolve(result: QuestionResult): void;
  reject(error: Error): void;
  createdAt: number;
}

export const QUESTION_LIMITS = {
  questions: 4,
  options: 6,
  answers: 6,
  question: 500,
  label: 90,
  description: 200,
  header: 40,
  id: 60,
  custom: 2000,
} as const;
export const QUESTION_MAX_AGE_MS = 300000;
export const QUESTION_SWEEP_MS = 60000;
export const NO_QUESTION_ERROR = 'ask_user needs at least one non-empty "question".';

const cut = (text: string, max: number) => text.slice(0, max).trimEnd();
const str = (v: unknown): string | undefined => (typeof v === "string" ? v : typeof v === "number" ? String(v) : undefined);
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

function options(raw: unknown): QuestionOption[] | undefined {
  const list = typeof raw === "string" ? raw.split(",") : Array.isArray(raw) ? raw : null;
  if (!list) return undefined;
  const out: QuestionOption[] = [];
  for (const item of list) {
    const o = obj(item);
    const label = (typeof item === "string" ? item : (str(o.label) ?? str(o.value) ?? str(o.text) ?? "")).trim();
    if (!label) continue;
    const description = str(o.description) ?? str(o.detail);
    out.push({
      label: cut(label, QUESTION_LIMITS.label),
      ...(description?.trim() ? { description: cut(description.trim(), QUESTION_LIMITS.description) } : {}),
    });
    if (out.length === QUESTION_LIMITS.options) break;
  }
  return out.length ? out : undefined;
}

function question(raw: unknown): (Omit<Question, "id"> & { id?: string }) | null {
  const o = obj(raw);
  const text = (typeof raw === "string" ? raw : (str(o.question) ?? str(o.prompt) ?? str(o.text) ?? "")).trim();
  if (!text) return null;
  const header = (str(o.header) ?? str(o.title))?.trim();
  const opts = options(o.options ?? o.choices);
  const id = str(o.id)?.trim();
  return {
    ...(id ? { id: cut(id, QUESTION_LIMITS.id) } : {}),
    question: cut(text, QUESTION_LIMITS.question),
    ...(header ? { header: cut(header, QUESTION_LIMITS.header) } : {}),
    ...(opts ? { options: opts } : {}),
    multiSelect: o.multi_select === true || o.multiSelect === true || o.multiple === true,
  };
}

export function normalizeQuestionRequest(input: unknown): QuestionRequest | null {
  const o = obj(input);
  let found = (Array.isArray(o.questions) ? o.questions : []).map(question).filter((q) => q !== null);
  if (found.length === 0) {
    const single = question({ question: o.question ?? o.prompt, header: o.header, options: o.options, multiple: o.multiple });
    found = single ? [single] : [];
  }
  if (found.length === 0) return null;
  const seen = new Set<string>();
  const questions = found.slice(0, QUESTION_LIMITS.questions).map((q, i) => {
    const base = q.id ?? `q${i + 1}`;
    let id = base;
    for (let n = 2; seen.has(id); n++) id = `${base}-${n}`;
    seen.add(id);
    return { ...q, id } as Question;
  });
  return { questions, allowCustom: o.allow_custom !== false && o.custom !== false };
}

export interface AskUserStore {
  pending: Record<string, PendingQuestion>;
  ask(sessionId: string, input: unknown, callId?: string): Promise<QuestionResult>;
  answer(
    sessionId: string,
    id: string,
    answers: Array<{ id?: string; selected?: unknown; custom?: unknown }> | Record<string, { selected?: unknown; custom?: unknown }>,
  ): void;
  reject(sessionId: string, id: string): void;
  getPending(sessionId: string): PendingQuestion[];
  rejectAll(sessionId: string): void;
  cleanup(): void;
}

const keyOf = (sessionId: string, id: string) => `${sessionId}:${id}`;

export const useAskUserStore = create<AskUserStore>()((set, get) => {
  let sweeper: ReturnType<typeof setInterval> | null = null;
  const take = (key: string): PendingQuestion | undefined => {
    const entry = get().pending[key];
    if (!entry) return undefined;
    const pending = { ...get().pending };
    delete pending[key];
    set({ pending });
    if (Object.keys(pending).length === 0 && sweeper) {
      clearInterval(sweeper);
      sweeper = null;
    }
    return entry;
  };
  const rejected = (entry: PendingQuestion) => entry.resolve({ questionId: entry.id, rejected: true, answers: [] });

  return {
    pending: {},
    ask(sessionId, input, callId) {
      const request = normalizeQuestionRequest(input);
      if (!request) return Promise.reject(new Error(NO_QUESTION_ERROR));
      return new Promise<QuestionResult>((resolve, reject) => {
        const id = `q-${randomBase36().slice(0, 6)}`;
        const entry: PendingQuestion = { id, sessionId, request, resolve, reject, createdAt: now(), ...(callId ? { callId } : {}) };
        set({ pending: { ...get().pending, [keyOf(sessionId, id)]: entry } });
        sweeper ??= setInterval(() => get().cleanup(), QUESTION_SWEEP_MS);
      });
    },
    answer(sessionId, id, given) {
      const entry = take(keyOf(sessionId, id));
      if (!entry) return;
      const byId = Array.isArray(given) ? new Map(given.map((a, i) => [a.id ?? entry.request.questions[i]?.id, a])) : new Map(Object.entries(given));
      const answers = entry.request.questions.map((q): QuestionAnswer => {
        const a = byId.get(q.id) ?? {};
        const selected = (Array.isArray(a.selected) ? a.selected : typeof a.selected === "string" ? [a.selected] : [])
          .map((s) => String(s).trim())
          .filter(Boolean)
          .slice(0, QUESTION_LIMITS.answers);
        const custom = typeof a.custom === "string" ? a.custom.trim().slice(0, QUESTION_LIMITS.custom) : undefined;
        return { id: q.id, selected, ...(custom !== undefined ? { custom } : {}) };
      });
      entry.resolve({ questionId: entry.id, rejected: false, answers });
    },
    reject(sessionId, id) {
      const entry = take(keyOf(sessionId, id));
      if (entry) rejected(entry);
    },
    getPending(sessionId) {
      return Object.values(get().pending).filter((q) => q.sessionId === sessionId);
    },
    rejectAll(sessionId) {
      for (const q of get().getPending(sessionId)) get().reject(sessionId, q.id);
    },
    cleanup() {
      const limit = now() - QUESTION_MAX_AGE_MS;
      for (const q of Object.values(get().pending)) if (q.createdAt <= limit) get().reject(q.sessionId, q.id);
    },
  };
});
