// The mutation journal: per chat session and turn, the files the page's own file tools
// created or modified, with enough of their state before the turn to take the turn back.
// It lives as long as the page; the back end keeps its own history, told here of each turn
// and mutation.
import { now } from "../../../../platform/clock";
import { contentRevision } from "../../../../platform/ids";
import { isNativeHarnessAvailable, native } from "../../../../platform/native/native";
import { textOf } from "../../../../platform/native/replies/files";
import { checkpoints } from "./checkpoints";
import { errorText } from "../../../../platform/strings";

export const MAX_TURNS = 20;
export const MAX_MUTATIONS = 200;
export const MAX_BEFORE_CHARS = 200_000;

export type MutationKind = "created" | "modified";

export interface Mutation {
  sessionId: string;
  turnId: string;
  absPath: string;
  relPath: string;
  kind: MutationKind;
  checkpointId?: string;
  beforeContent?: string;
  // Set when `beforeContent` had to be cut: it cannot be written back then.
  beforeTruncated?: boolean;
  beforeRevision?: string;
  afterRevision?: string;
  at: number;
}

export interface MutationTurn {
  sessionId: string;
  turnId: string;
  startedAt: number;
  mutations: Mutation[];
}

export interface MutationInput {
  sessionId: string;
  turnId?: string;
  absPath: string;
  relPath: string;
  kind: MutationKind;
  checkpointId?: string;
  beforeContent?: unknown;
  beforeRevision?: string;
  afterRevision?: string;
}

export interface RollbackResult {
  found: boolean;
  turnId?: string;
  restored: number;
  deleted: number;
  skipped: number;
  errors: string[];
}

const turnsBySession = new Map<string, MutationTurn[]>();
let counter = 0;

const quiet = (p: Promise<unknown>) => void p.catch(() => undefined);

export function beginMutationTurn(sessionId: string): string {
  const at = now();
  const turnId = `turn_${at.toString(36)}_${(counter++).toString(36)}`;
  const turns = turnsBySession.get(sessionId) ?? [];
  turns.push({ sessionId, turnId, startedAt: at, mutations: [] });
  while (turns.length > MAX_TURNS) turns.shift();
  turnsBySession.set(sessionId, turns);
  if (isNativeHarnessAvailable()) quiet(native.harnessBeginMutationTurn(sessionId));
  return turnId;
}

export function latestMutationTurn(sessionId: string): MutationTurn | undefined {
  return turnsBySession.get(sessionId)?.at(-1);
}

function turnFor(sessionId: string, turnId: string | undefined): MutationTurn {
  const turns = turnsBySession.get(sessionId) ?? [];
  const found = turnId ? turns.find((t) => t.turnId === turnId) : turns.at(-1);
  if (found) return found;
  beginMutationTurn(sessionId);
  return latestMutationTurn(sessionId)!;
}

export function recordMutation(input: MutationInput): Mutation | null {
  if (!input.sessionId) return null;
  const turn = turnFor(input.sessionId, input.turnId);
  const at = now();
  const known = turn.mutations.find((m) => m.absPath === input.absPath);
  if (known) {
    known.afterRevision = input.afterRevision;
    known.at = at;
    return known;
  }
  if (turn.mutations.length >= MAX_MUTATIONS) return null;
  const mutation: Mutation = {
    sessionId: input.sessionId,
    turnId: turn.turnId,
    absPath: input.absPath,
    relPath: input.relPath,
    kind: input.kind,
    at,
  };
  if (input.checkpointId) mutation.checkpointId = input.checkpointId;
  if (typeof input.beforeContent === "string") {
    mutation.beforeContent = input.beforeContent.slice(0, MAX_BEFORE_CHARS);
    if (input.beforeContent.length > MAX_BEFORE_CHARS) mutation.beforeTruncated = true;
  }
  if (input.beforeRevision) mutation.beforeRevision = input.beforeRevision;
  if (input.afterRevision) mutation.afterRevision = input.afterRevision;
  turn.mutations.push(mutation);
  if (isNativeHarnessAvailable())
    quiet(native.harnessRecordMutation(input.sessionId, turn.turnId, input.absPath, input.kind === "created" ? "create" : "modify"));
  return mutation;
}

// The revision of the file as it is now, or null when it cannot be read as text.
async function currentRevision(absPath: string): Promise<string | null> {
  try {
    const text = textOf(await native.readFile(absPath));
    return text === null ? null : contentRevision(text);
  } catch {
    return null;
  }
}

class Outcome {
  restored = 0;
  deleted = 0;
  skipped = 0;
  errors: string[] = [];
  fail(m: Mutation, message: string) {
    this.errors.push(`${m.relPath}: ${message}`);
  }
}

// A file is only changed back while it still holds what the turn left there; one already at
// its state from before the turn needs nothing.
function untouchedSince(m: Mutation, current: string | null, out: Outcome): boolean {
  if (!m.afterRevision || current === m.afterRevision) return true;
  out.skipped += 1;
  if (!(m.beforeRevision && current === m.beforeRevision)) out.fail(m, "changed since the turn; left as it is");
  return false;
}

async function rollBackOne(m: Mutation, out: Outcome): Promise<void> {
  const current = await currentRevision(m.absPath);
  if (m.kind === "created") {
    if (current === null) {
      out.skipped += 1;
      return;
    }
    if (!untouchedSince(m, current, out)) return;
    await native.deletePath(m.absPath);
    out.deleted += 1;
    return;
  }
  if (!untouchedSince(m, current, out)) return;
  if (m.checkpointId) {
    try {
      await checkpoints.restore(m.sessionId, m.checkpointId);
      out.restored += 1;
      return;
    } catch (error) {
      if (m.beforeContent === undefined) throw error;
    }
  }
  if (m.beforeContent === undefined) {
    out.skipped += 1;
    return;
  }
  if (m.beforeTruncated) throw new Error("too large to restore without a checkpoint");
  await native.writeFile(m.absPath, m.beforeContent, "rollback");
  out.restored += 1;
}

export async function rollbackMutationTurn(sessionId: string, turnId: string): Promise<RollbackResult> {
  const turns = turnsBySession.get(sessionId) ?? [];
  const index = turns.findIndex((t) => t.turnId === turnId);
  if (index < 0) return { found: false, restored: 0, deleted: 0, skipped: 0, errors: [] };
  const [turn] = turns.splice(index, 1);
  const out = new Outcome();
  for (const m of [...turn.mutations].reverse()) {
    try {
      await rollBackOne(m, out);
    } catch (error) {
      out.fail(m, errorText(error));
    }
  }
  return { found: true, turnId, restored: out.restored, deleted: out.deleted, skipped: out.skipped, errors: out.errors };
}

// Forgets every session's turns (tests, and a page that starts over).
export function resetMutationJournal(): void {
  turnsBySession.clear();
  counter = 0;
}
