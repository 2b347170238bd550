// Keeps the stored session list in step with this window without ever deleting what it did
// not delete itself. A list save replaces the whole stored list (the back end deletes what it
// omits), so:
// - nothing is saved until a `session_load_all` has succeeded; a failed load is retried
//   (1 s, doubling, at most 30 s) and saves wait for it;
// - before every save the stored list is read again and only this window's own additions,
//   changes and deletions (against the list it last read or wrote) are applied to it, so a
//   second window's new chats survive and its deletions are not undone.
import type { SessionRecord } from "./types";

export interface LoadAllAnswer {
  sessions: SessionRecord[];
  actives: Array<{ spaceId: string; sessionId: string | null }>;
  legacyActiveId: string | null;
}

export const RETRY_FIRST_MS = 1000;
export const RETRY_MAX_MS = 30000;

// The fields the back end keeps; `aiTitledAt` lives in memory only.
const KEPT_FIELDS = [
  "title",
  "spaceId",
  "createdAt",
  "updatedAt",
  "archived",
  "isSideThread",
  "parentSessionId",
  "readOnly",
  "botId",
  "worktreePath",
  "worktreeBranch",
  "deviceTarget",
  "deviceDistro",
] as const;

function kept(record: SessionRecord): string {
  const r = record as unknown as Record<string, unknown>;
  return JSON.stringify(
    KEPT_FIELDS.map((k) => {
      const v = r[k];
      // the back end drops false flags and empty texts
      return v === false || v === "" || v === null ? undefined : v;
    }),
  );
}

export const sameStoredRecord = (a: SessionRecord, b: SessionRecord) => kept(a) === kept(b);

export const byId = (list: readonly SessionRecord[]) => new Map(list.map((s) => [s.id, s]));

// The row the back end makes when messages are saved for a chat its list does not hold yet: no
// title, no space, created at 0. It stands for a chat this window added, never for real data.
const isMessageSavePlaceholder = (record: SessionRecord) => !record.title && !record.spaceId && !record.createdAt;

// `stored` with this window's own changes since `base` applied: records `local` added (not in
// base; a stored record of the same id wins, unless it is only a message save's placeholder) go
// first in local order; records it changed replace the stored ones in place; records it removed
// are left out. A record another window deleted stays deleted, even when this window changed it since.
export function applyOwnChanges(stored: readonly SessionRecord[], base: ReadonlyMap<string, SessionRecord>, local: readonly SessionRecord[]): SessionRecord[] {
  const localById = byId(local);
  const storedWins = new Set(stored.filter((s) => !base.has(s.id) && !(localById.has(s.id) && isMessageSavePlaceholder(s))).map((s) => s.id));
  const out: SessionRecord[] = [];
  for (const record of local) if (!base.has(record.id) && !storedWins.has(record.id)) out.push(record);
  for (const record of stored) {
    const before = base.get(record.id);
    if (!before) {
      if (storedWins.has(record.id)) out.push(record);
      continue;
    }
    const mine = localById.get(record.id);
    if (!mine) continue; // removed here
    out.push(sameStoredRecord(before, mine) ? record : mine);
  }
  return out;
}

export interface ListSyncDeps {
  load(): Promise<LoadAllAnswer>;
  save(list: SessionRecord[]): Promise<void>;
  getLocal(): SessionRecord[];
  setLocal(list: SessionRecord[]): void;
  setUnavailable(unavailable: boolean): void;
  // The stored list as this window shows it (normalised).
  normalise(list: SessionRecord[]): SessionRecord[];
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class SessionListSync {
  private base: Map<string, SessionRecord> | null = null;
  private saving: Promise<void> | null = null;
  private dirty = false;
  private recovered: Promise<void> | null = null;

  constructor(private readonly deps: ListSyncDeps) {}

  get loaded(): boolean {
    return this.base !== null;
  }

  // Reads the stored list until a read succeeds.
  private async loadUntilAnswered(first?: unknown): Promise<LoadAllAnswer> {
    let delay = RETRY_FIRST_MS;
    let failure: unknown = first;
    for (;;) {
      if (failure === undefined) {
        try {
          const answer = await this.deps.load();
          this.deps.setUnavailable(false);
          return answer;
        } catch (error) {
          failure = error;
        }
      }
      console.error("Failed to load sessions:", failure);
      this.deps.setUnavailable(true);
      failure = undefined;
      await sleep(delay);
      delay = Math.min(delay * 2, RETRY_MAX_MS);
    }
  }

  // The first load of the page. On success the answer; on failure null, and the load goes on
  // being retried: when it succeeds, the stored list and this window's changes made meanwhile
  // are joined and saved.
  async firstLoad(): Promise<LoadAllAnswer | null> {
    try {
      const answer = await this.deps.load();
      this.base = byId(answer.sessions);
      return answer;
    } catch (error) {
      this.recovered = this.loadUntilAnswered(error).then((answer) => {
        const stored = this.deps.normalise(answer.sessions);
        this.base = byId(answer.sessions);
        const merged = applyOwnChanges(stored, new Map(), this.deps.getLocal());
        this.deps.setLocal(merged);
        this.requestSave();
      });
      return null;
    }
  }

  // Marks the list as changed here; saves run one at a time and coalesce.
  requestSave(): Promise<void> {
    this.dirty = true;
    if (!this.saving) {
      this.saving = this.run().finally(() => {
        this.saving = null;
      });
    }
    return this.saving;
  }

  // Settles when no save is pending.
  async idle(): Promise<void> {
    while (this.saving) await this.saving;
  }

  private async run(): Promise<void> {
    if (!this.base && this.recovered) await this.recovered;
    if (!this.base) return; // never loaded: nothing may be saved
    while (this.dirty) {
      this.dirty = false;
      const snapshot = this.deps.getLocal();
      const answer = await this.loadUntilAnswered();
      const merged = applyOwnChanges(answer.sessions, this.base, snapshot);
      try {
        await this.deps.save(merged);
      } catch (error) {
        // What this window changed is still in its list, measured against the same base: the
        // next save tries again.
        console.error("[torvanel] saving the session list failed:", error);
        continue;
      }
      this.base = byId(merged);
      // Other windows' changes come in; changes made here during the save stay.
      this.deps.setLocal(applyOwnChanges(merged, byId(snapshot), this.deps.getLocal()));
    }
  }
}
