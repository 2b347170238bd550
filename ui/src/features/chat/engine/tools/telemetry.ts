// What the page's tools report about their edits, verifications and index queries: each event
// goes to the back end's telemetry and into a bounded page list, saved in the core store
// shortly after the last change. Paths are kept without the user's home.
import { CORE_FILE, CORE_KEYS, TELEMETRY_MAX_EVENTS } from "../../../../platform/localState";
import { native } from "../../../../platform/native/native";

export interface TelemetryEvent {
  id: string;
  type: "edit" | "verify" | "index";
  timestamp: number;
  sessionId?: string | null;
  path?: string;
  [field: string]: unknown;
}

const SAVE_DELAY_MS = 500;
const PATH_MAX = 300;

let events: TelemetryEvent[] = [];
let loading: Promise<void> | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;
let counter = 0;

// "/home/u/p/a.ts" → "p/a.ts", "C:\Users\u\p\a.ts" → "p/a.ts".
export function shortenTelemetryPath(path: string): string {
  return path
    .replace(/\\/g, "/")
    .replace(/^[A-Za-z]:/, "")
    .replace(/^\/+/, "")
    .replace(/^(Users|home)\/[^/]+\//, "")
    .slice(0, PATH_MAX);
}

const isEvent = (e: unknown): e is TelemetryEvent =>
  !!e && typeof e === "object" && typeof (e as TelemetryEvent).id === "string" && typeof (e as TelemetryEvent).timestamp === "number";

// Newest last, one per id, at most the limit.
function merge(list: readonly TelemetryEvent[], more: readonly unknown[]): TelemetryEvent[] {
  const byId = new Map(list.map((e) => [e.id, e]));
  for (const e of more) if (isEvent(e)) byId.set(e.id, e);
  return [...byId.values()].sort((a, b) => a.timestamp - b.timestamp).slice(-TELEMETRY_MAX_EVENTS);
}

function load(): Promise<void> {
  loading ??= native
    .harnessGetTelemetryEvents()
    .then((stored) => void (events = merge(stored, events)))
    .catch(() => undefined);
  return loading;
}

function scheduleSave(): void {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    void native.storeSet(CORE_FILE, CORE_KEYS.telemetry, events).catch(() => undefined);
  }, SAVE_DELAY_MS);
}

export interface TelemetryInput {
  type: TelemetryEvent["type"];
  sessionId?: string | null;
  path?: string;
  [field: string]: unknown;
}

export async function recordTelemetryEvent(input: TelemetryInput, now = Date.now()): Promise<TelemetryEvent> {
  counter += 1;
  const event: TelemetryEvent = { ...input, id: `hte_${now.toString(36)}_${counter.toString(36)}_${input.type}`, timestamp: now };
  if (typeof event.path === "string") event.path = shortenTelemetryPath(event.path);
  void native.harnessRecordTelemetryEvent(event as never).catch(() => undefined);
  await load();
  events = merge(events, [event]);
  scheduleSave();
  return event;
}

export const telemetryEvents = (): TelemetryEvent[] => events.slice();

export function resetTelemetry(): void {
  events = [];
  loading = null;
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
}
