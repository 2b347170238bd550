// The notification list under the bell: newest first, at most 50 entries of the last 7 days,
// repeats of one kind for one chat merged within the kind's window, kept in local storage.
export type NoticeKind = "question" | "permission" | "finished" | "error";
export const NOTICE_KINDS: readonly NoticeKind[] = ["question", "permission", "finished", "error"];

export interface Notice {
  id: string;
  kind: NoticeKind;
  sessionId: string;
  chatTitle: string;
  title: string;
  body?: string;
  action: string;
  ref?: string;
  at: number;
  read: boolean;
}

export type NewNotice = Omit<Notice, "id" | "at" | "read" | "chatTitle" | "title" | "action"> & Partial<Pick<Notice, "chatTitle" | "title" | "action">>;

export const MAX_NOTICES = 50;
export const NOTICE_MAX_AGE_MS = 604_800_000;
export const MERGE_WINDOW_MS: Readonly<Record<NoticeKind, number>> = { question: 15_000, permission: 15_000, finished: 45_000, error: 20_000 };

let counter = 0;
export const noticeId = (at: number) => `b${at.toString(36)}${(counter++).toString(36)}`;

function complete(n: NewNotice, id: string, at: number): Notice {
  const chatTitle = n.chatTitle || "Chat";
  return { ...n, id, at, read: false, chatTitle, title: n.title || chatTitle, action: n.action || "Open" };
}

export function pushNotice(list: readonly Notice[], n: NewNotice, at: number): { list: Notice[]; entry: Notice } {
  const newest = list[0];
  if (newest && newest.kind === n.kind && newest.sessionId === n.sessionId && at - newest.at < MERGE_WINDOW_MS[n.kind]) {
    const entry = complete(n, newest.id, at);
    return { list: [entry, ...list.slice(1)], entry };
  }
  const entry = complete(n, noticeId(at), at);
  return { list: [entry, ...list].slice(0, MAX_NOTICES), entry };
}

const str = (v: unknown) => (typeof v === "string" ? v : undefined);

// What survives a reload: well-formed entries of a known kind from the last 7 days.
export function readNotices(raw: unknown, at: number): Notice[] {
  if (!Array.isArray(raw)) return [];
  const out: Notice[] = [];
  for (const e of raw) {
    if (!e || typeof e !== "object") continue;
    const r = e as Record<string, unknown>;
    const kind = r.kind as NoticeKind;
    if (!str(r.id) || !str(r.sessionId) || !NOTICE_KINDS.includes(kind) || typeof r.at !== "number" || !Number.isFinite(r.at)) continue;
    if (at - r.at > NOTICE_MAX_AGE_MS) continue;
    const chatTitle = str(r.chatTitle) || "Chat";
    out.push({
      id: r.id as string,
      kind,
      sessionId: r.sessionId as string,
      chatTitle,
      title: str(r.title) || chatTitle,
      body: str(r.body),
      action: str(r.action) || "Open",
      ref: str(r.ref),
      at: r.at,
      read: r.read === true,
    });
  }
  return out.slice(0, MAX_NOTICES);
}

export function counters(list: readonly Notice[]): { badge: number; needsYou: number; unread: number } {
  const unread = list.filter((n) => !n.read);
  return {
    badge: new Set(unread.map((n) => n.sessionId)).size,
    needsYou: new Set(unread.filter((n) => n.kind === "question" || n.kind === "permission").map((n) => n.sessionId)).size,
    unread: unread.length,
  };
}

// Which levels one event reaches.
export type Delivery = "nothing" | "entry" | "toast" | "alert";

export function delivery(kind: NoticeKind, focused: boolean, visible: boolean, settings: { enabled: boolean; onFinish: boolean }): Delivery {
  if (!settings.enabled || (kind === "finished" && !settings.onFinish)) return "nothing";
  const asks = kind === "question" || kind === "permission";
  if (focused && visible) return asks ? "entry" : "nothing";
  return focused ? "toast" : "alert";
}

// One desktop alert per chat and kind within the kind's window.
export function alertLimiter(): (sessionId: string, kind: NoticeKind, at: number) => boolean {
  const last = new Map<string, number>();
  return (sessionId, kind, at) => {
    const key = `${sessionId}|${kind}`;
    const before = last.get(key);
    if (before !== undefined && at - before < MERGE_WINDOW_MS[kind]) return false;
    last.set(key, at);
    return true;
  };
}

export const attentionLevel = (kind: NoticeKind): "critical" | "informational" => (kind === "finished" ? "informational" : "critical");

export function alertBody(entry: Pick<Notice, "chatTitle" | "body">, visible: boolean): string {
  if (visible) return entry.body ?? "";
  return entry.body ? `${entry.chatTitle} — ${entry.body}` : entry.chatTitle;
}
