// @vitest-environment happy-dom
// The session store over a recorded facade whose back end keeps the list the way the real one
// does: a list save deletes what it omits.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { useSpacesStore } from "../../../../workspace/spaces/spacesStore";
import { createChatStore, type ChatStoreHandle } from "./index";
import { applyOwnChanges, byId } from "./listSync";
import { ETERNAL_SESSION_ID, GLOBAL_SPACE_ID, type PageMessage, type SessionRecord } from "./types";

interface FakeBackEnd {
  sessions: SessionRecord[];
  messages: Map<string, PageMessage[]>;
  failLoads: number;
  bridge: RecordingBridge;
  saves(): SessionRecord[][];
  count(command: string): number;
}

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));

function fakeBackEnd(initial: SessionRecord[] = []): FakeBackEnd {
  const be = { sessions: clone(initial), messages: new Map<string, PageMessage[]>(), failLoads: 0 } as FakeBackEnd;
  be.bridge = installHostBridge({
    answers: {
      session_load_all: () => {
        if (be.failLoads > 0) {
          be.failLoads--;
          throw "database is locked";
        }
        return { sessions: clone(be.sessions), actives: [], legacyActiveId: null };
      },
      session_save_sessions_list: (a: Record<string, unknown>) => void (be.sessions = clone(a.sessions as SessionRecord[])),
      // As the real back end does, saving messages makes a bare row for a chat the list lacks.
      session_save_messages: (a: Record<string, unknown>) => {
        const id = String(a.id);
        if (a.isNew === true && be.messages.get(id)?.length) throw `Another chat already uses the id ${id}; not saved.`;
        if (!be.sessions.some((s) => s.id === id)) be.sessions.push({ id, title: "", spaceId: "", createdAt: 0, updatedAt: 0 });
        be.messages.set(id, clone(a.messages as PageMessage[]));
      },
      session_load_messages: (a: Record<string, unknown>) => clone(be.messages.get(String(a.id)) ?? []),
      session_delete_session_data: (a: Record<string, unknown>) => void be.messages.delete(String(a.id)),
    },
  });
  be.saves = () => be.bridge.calls.filter((c) => c.command === "session_save_sessions_list").map((c) => c.args.sessions as SessionRecord[]);
  be.count = (command) => be.bridge.calls.filter((c) => c.command === command).length;
  return be;
}

const rec = (id: string, spaceId: string, updatedAt: number, extra: Partial<SessionRecord> = {}): SessionRecord => ({
  id,
  title: `T ${id}`,
  spaceId,
  createdAt: updatedAt,
  updatedAt,
  ...extra,
});
const msg = (id: string, text = id, role: "user" | "assistant" = "user"): PageMessage => ({ id, role, parts: [{ type: "text", text }] });
const ids = (list: readonly { id: string }[]) => list.map((s) => s.id);

let be: FakeBackEnd;
let chat: ChatStoreHandle;
const state = () => chat.store.getState();

async function settle() {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  vi.spyOn(console, "error").mockImplementation(() => {});
  useSpacesStore.setState({ spaces: [], activeId: "sp1", hydrated: true });
  usePreferencesStore.setState({ autoArchiveQuietDays: 0, permanentDefaultBotEnabled: false });
  localStorage.clear();
});
afterEach(() => {
  be?.bridge.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function start(initial: SessionRecord[] = []) {
  be = fakeBackEnd(initial);
  chat = createChatStore();
  await state().hydrateSessions();
  await settle();
}

describe("hydration and the list", () => {
  test("the eternal chat is added, the space's chat is activated, nothing stored is lost", async () => {
    await start([rec("s-a", "sp1", 10), rec("s-b", "sp2", 20)]);
    expect(ids(state().sessions)).toEqual([ETERNAL_SESSION_ID, "s-a", "s-b"]);
    expect(state().activeSessionId).toBe("s-a");
    expect(state().sessionsHydrated).toBe(true);
  });

  test("load failures: no list save at all until a load succeeds, then stored chats and local changes are both kept", async () => {
    be = fakeBackEnd([rec("s-a", "sp1", 10), rec("s-b", "sp2", 20)]);
    be.failLoads = 2;
    chat = createChatStore();
    await state().hydrateSessions();
    expect(state().sessionsUnavailable).toBe(true);
    const made = state().newSession("sp1");
    state().renameSession(made, "Made while offline");
    const doomed = state().newSession("sp3");
    state().deleteSession(doomed);
    await vi.advanceTimersByTimeAsync(1000); // second failure
    expect(be.count("session_save_sessions_list")).toBe(0);
    expect(be.sessions.map((s) => s.id)).toEqual(["s-a", "s-b"]);
    await vi.advanceTimersByTimeAsync(2000); // the retry succeeds
    await settle();
    expect(state().sessionsUnavailable).toBe(false);
    const stored = byId(be.sessions);
    expect(stored.has("s-a") && stored.has("s-b")).toBe(true);
    expect(stored.get(made)?.title).toBe("Made while offline");
    expect(stored.has(doomed)).toBe(false);
    expect(ids(state().sessions)).toEqual(expect.arrayContaining(["s-a", "s-b", made]));
  });

  test("two windows: New chat in one never takes the other's empty chat, and every new id is unguessable", async () => {
    await start([rec("s-a", "sp1", 10)]);
    const first = chat;
    const mine = first.store.getState().newSession("sp1");
    await first.store.getState().sessionsIdle();
    const second = createChatStore();
    await second.store.getState().hydrateSessions();
    await settle();
    expect(ids(second.store.getState().sessions)).toContain(mine);
    const theirs = second.store.getState().newSession("sp1");
    expect(theirs).not.toBe(mine);
    expect(second.store.getState().newSession("sp1")).toBe(theirs); // its own empty chat is taken again
    expect(first.store.getState().newSession("sp1")).toBe(mine);
    for (const id of [mine, theirs]) expect(id).toMatch(/^s-[0-9a-z]+-[0-9a-f]{20}$/);
  });

  test("two windows: each one's new chat survives the other's save, and a deletion is not undone", async () => {
    await start([rec("s-a", "sp1", 10), rec("s-b", "sp1", 20)]);
    const first = chat;
    const second = createChatStore();
    await second.store.getState().hydrateSessions();
    await settle();

    const one = first.store.getState().newSession("sp2");
    await first.store.getState().sessionsIdle();
    const two = second.store.getState().newSession("sp3");
    await second.store.getState().sessionsIdle();
    expect(ids(be.sessions)).toEqual(expect.arrayContaining([one, two, "s-a", "s-b"]));

    first.store.getState().deleteSession("s-b");
    await first.store.getState().sessionsIdle();
    second.store.getState().renameSession(two, "Second's chat");
    await second.store.getState().sessionsIdle();
    expect(ids(be.sessions)).not.toContain("s-b");
    expect(byId(be.sessions).get(two)?.title).toBe("Second's chat");
    expect(ids(be.sessions)).toContain(one);
    // the second window's view follows the stored list
    expect(ids(second.store.getState().sessions)).not.toContain("s-b");
  });

  test.each([
    // what, stored now, base (last read or written here), this window's list, result
    ["an addition goes first", [rec("a", "x", 1)], [rec("a", "x", 1)], [rec("n", "x", 2), rec("a", "x", 1)], ["n", "a"]],
    ["an own deletion is applied", [rec("a", "x", 1), rec("b", "x", 1)], [rec("a", "x", 1), rec("b", "x", 1)], [rec("a", "x", 1)], ["a"]],
    ["another window's addition is kept", [rec("o", "x", 3), rec("a", "x", 1)], [rec("a", "x", 1)], [rec("a", "x", 1)], ["o", "a"]],
    ["a record deleted elsewhere stays deleted though changed here", [], [rec("a", "x", 1)], [rec("a", "x", 5)], []],
    ["an own change replaces the stored record", [rec("a", "x", 2)], [rec("a", "x", 1)], [rec("a", "y", 1)], ["a"]],
  ])("merge: %s", (_what, stored, base, local, expected) => {
    const merged = applyOwnChanges(stored, byId(base), local);
    expect(ids(merged)).toEqual(expected);
  });

  test("merge: a stored record of the same id wins over an addition, a message save's bare row does not", () => {
    expect(applyOwnChanges([rec("a", "x", 1)], new Map(), [rec("a", "x", 9)])).toEqual([rec("a", "x", 1)]);
    const bare = { id: "n", title: "", spaceId: "", createdAt: 0, updatedAt: 0 };
    expect(applyOwnChanges([rec("a", "x", 1), bare], byId([rec("a", "x", 1)]), [rec("n", "x", 2), rec("a", "x", 1)])).toEqual([
      rec("n", "x", 2),
      rec("a", "x", 1),
    ]);
    expect(applyOwnChanges([rec("a", "x", 2)], byId([rec("a", "x", 1)]), [rec("a", "y", 1)])[0].spaceId).toBe("y");
  });
});

describe("operations", () => {
  test("a new chat's first save says it is new, so a clash with another chat's id is refused, never overwritten", async () => {
    await start();
    const mine = state().newSession("sp1");
    state().persistMessages(mine, [msg("m1")]);
    await state().flushPersist(mine);
    state().persistMessages(mine, [msg("m1"), msg("m2")]);
    await state().flushPersist(mine);
    const flags = () => be.bridge.calls.filter((c) => c.command === "session_save_messages").map((c) => [c.args.id, c.args.isNew]);
    expect(flags()).toEqual([
      [mine, true],
      [mine, false],
    ]);

    const clashing = state().newSession("sp2");
    be.messages.set(clashing, [msg("theirs")]); // another process saved first under the same id
    state().persistMessages(clashing, [msg("ours")]);
    await state().flushPersist(clashing);
    state().persistMessages(clashing, [msg("ours"), msg("ours again")]);
    await state().flushPersist(clashing);
    expect(flags().slice(2)).toEqual([
      [clashing, true],
      [clashing, true],
    ]);
    expect(ids(be.messages.get(clashing) ?? [])).toEqual(["theirs"]);
  });

  test("two message saves within 300 ms write only the second list, and title the chat", async () => {
    await start();
    const id = state().newSession("sp1");
    state().persistMessages(id, [msg("m1", "hi")]);
    await vi.advanceTimersByTimeAsync(200);
    state().persistMessages(id, [msg("m1", "hi"), msg("m2", "Hey bro, can you please fix the login form? It fails.")]);
    await vi.advanceTimersByTimeAsync(299);
    expect(be.count("session_save_messages")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    const saves = be.bridge.calls.filter((c) => c.command === "session_save_messages");
    expect(saves).toHaveLength(1);
    expect(ids(saves[0].args.messages as PageMessage[])).toEqual(["m1", "m2"]);
    expect((saves[0].args.messages as PageMessage[]).every((m) => typeof m.createdAt === "number")).toBe(true);
    expect(state().sessions.find((s) => s.id === id)?.title).toBe("Fix the login form");
  });

  test("an hour-old chat saved again keeps its last activity; a new message moves it to now", async () => {
    const hourAgo = 1_700_000_000_000 - 3_600_000;
    await start([rec("old", "sp1", hourAgo)]);
    const old = { ...msg("m1", "hi"), createdAt: hourAgo };
    state().persistMessages("old", [old]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(state().sessions.find((s) => s.id === "old")?.updatedAt).toBe(hourAgo);
    state().persistMessages("old", [old, msg("m2", "and now")]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(state().sessions.find((s) => s.id === "old")?.updatedAt).toBeGreaterThan(hourAgo + 3_000_000);
  });

  test("a new chat never reuses one whose messages still wait for their save", async () => {
    await start();
    const id = state().newSession("sp1");
    expect(state().newSession("sp1")).toBe(id); // untouched: reused
    state().persistMessages(id, [msg("m1", "sketch the schema")]);
    expect(state().newSession("sp1")).not.toBe(id);
  });

  test("a chat moved to another space stays there when its old space is shown again", async () => {
    await start([rec("s-a", "sp1", 10), rec("s-b", "sp1", 5)]);
    state().setSessionSpace("s-a", "sp2");
    await state().activateSpace("sp1");
    expect(state().sessions.find((s) => s.id === "s-a")?.spaceId).toBe("sp2");
    expect(state().activeSessionId).toBe("s-b");
  });

  test("deleting the eternal chat while it is the only global chat does nothing", async () => {
    await start([rec("s-a", "sp1", 10)]);
    const calls = be.bridge.calls.length;
    state().deleteSession(ETERNAL_SESSION_ID);
    expect(ids(state().sessions)).toContain(ETERNAL_SESSION_ID);
    expect(be.bridge.calls.length).toBe(calls);
    const other = state().newGlobalChat();
    state().deleteSession(ETERNAL_SESSION_ID);
    expect(ids(state().sessions)).not.toContain(ETERNAL_SESSION_ID);
    expect(ids(state().sessions)).toContain(other);
  });

  test("a fork copies messages under new ids and keeps no bot or worktree", async () => {
    await start([rec("s-src", "sp1", 10, { botId: "b1", worktreePath: "/w", worktreeBranch: "br", title: "Source" })]);
    be.messages.set("s-src", [msg("m1"), msg("m2", "x", "assistant")]);
    const fork = (await state().forkSession("s-src"))!;
    const suffix = fork.replace(/^s-/, "");
    expect(ids(be.messages.get(fork)!)).toEqual([`m1-${suffix}`, `m2-${suffix}`]);
    await state().sessionsIdle();
    const stored = byId(be.sessions).get(fork)!;
    expect(stored).toMatchObject({ title: "(Fork) Source", spaceId: "sp1" });
    expect(stored.botId ?? stored.worktreePath ?? stored.worktreeBranch).toBeUndefined();
    expect(state().activeSessionId).toBe(fork);
    expect(await state().forkSession("s-none")).toBeNull();
  });

  test("older transcript pages never repeat a message and reach the first one", async () => {
    await start();
    const all = Array.from({ length: 120 }, (_, i) => msg(`m${i}`));
    be.messages.set("s-long", all);
    const seen = all.slice(70).map((m) => m.id); // the shown tail
    for (;;) {
      const page = await state().loadOlderTranscript("s-long", 30);
      for (const m of page.messages) {
        expect(seen).not.toContain(m.id);
        seen.push(m.id);
      }
      if (!page.hasOlder) break;
    }
    expect(new Set(seen).size).toBe(120);
    expect(await state().loadOlderTranscript("s-long")).toEqual({ messages: [], hasOlder: false });
  });

  test("the 51st chat of a space removes the oldest by last activity, with its data", async () => {
    const fifty = Array.from({ length: 50 }, (_, i) => rec(`s-${i}`, "sp1", 1000 + ((i * 7) % 50)));
    await start(fifty);
    for (const s of fifty) be.messages.set(s.id, [msg(`${s.id}-m`)]);
    // every stored chat has messages: none is reused
    for (const s of fifty) state().seedMessages(s.id, [msg(`${s.id}-m`)]);
    const oldest = [...fifty].sort((a, b) => a.updatedAt - b.updatedAt)[0].id;
    const made = state().newSession("sp1");
    await state().sessionsIdle();
    expect(ids(be.sessions)).not.toContain(oldest);
    expect(ids(be.sessions)).toContain(made);
    expect(be.sessions.filter((s) => s.spaceId === "sp1")).toHaveLength(50);
    expect(be.bridge.calls.filter((c) => c.command === "session_delete_session_data").map((c) => c.args.id)).toEqual([oldest]);
  });

  test("export gives {meta, messages}; import refuses what is not a session and stores nothing", async () => {
    await start([rec("s-a", "sp1", 10, { title: "Alpha" })]);
    be.messages.set("s-a", [msg("m1")]);
    const text = (await state().exportSession("s-a"))!;
    expect(JSON.parse(text)).toEqual({ meta: rec("s-a", "sp1", 10, { title: "Alpha" }), messages: [msg("m1")] });
    expect(text).toContain('\n  "meta"');
    expect(await state().exportSession("s-none")).toBeNull();

    const before = be.bridge.calls.length;
    for (const bad of ["{", "[]", '{"messages": []}', '{"meta": {}, "messages": {}}', "null"]) expect(await state().importSession(bad)).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to import session:", expect.anything());
    expect(be.bridge.calls.length).toBe(before);

    const imported = (await state().importSession(text))!;
    await state().sessionsIdle();
    expect(byId(be.sessions).get(imported)?.title).toBe("Alpha");
    expect(be.messages.get(imported)).toEqual([msg("m1")]);
  });

  test("tabs: closing the last ordinary tab opens the default bot's thread when it is enabled", async () => {
    await start([rec("s-a", "sp1", 10)]);
    usePreferencesStore.setState({ permanentDefaultBotEnabled: true });
    state().closeSessionTab("s-a");
    const active = state().sessions.find((s) => s.id === state().activeSessionId)!;
    expect(active).toMatchObject({ botId: "builtin:torv", title: "Torv" });
    expect(state().openSessionIds).toContain(active.id);
  });

  test("tabs: reordering by gap moves among ordinary tabs only", async () => {
    await start([rec("s-a", "sp1", 1), rec("s-b", "sp1", 2), rec("s-c", "sp1", 3), rec("s-g", GLOBAL_SPACE_ID, 4)]);
    chat.store.setState({ openSessionIds: ["s-a", "s-g", "s-b", "s-c"] });
    state().reorderSessionTabsByGap("s-a", 3);
    expect(state().openSessionIds).toEqual(["s-b", "s-g", "s-c", "s-a"]);
    state().reorderSessionTabsByGap("s-a", 3); // its own gap: nothing
    expect(state().openSessionIds).toEqual(["s-b", "s-g", "s-c", "s-a"]);
    state().reorderSessionTabsByGap("s-a", -5);
    expect(state().openSessionIds).toEqual(["s-a", "s-g", "s-b", "s-c"]);
  });

  test("archiving the active chat enters home mode; the live registry keeps at most eight", async () => {
    await start([rec("s-a", "sp1", 10)]);
    state().archiveSession("s-a");
    expect(state().homeMode).toBe(true);
    expect(state().activeSessionId).toBeNull();
    const stops: string[] = [];
    chat.store.setState({ openSessionIds: [] });
    for (let i = 0; i < 10; i++) state().touchChat(`c${i}`, { messages: [], status: i === 0 ? "streaming" : "ready", stop: () => void stops.push(`c${i}`) });
    expect([...chat.registry.chats.keys()]).toEqual(["c0", "c3", "c4", "c5", "c6", "c7", "c8", "c9"]);
    expect(stops).toEqual(["c1", "c2"]);
  });
});
