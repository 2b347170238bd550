import { describe, expect, test } from "vitest";

import type { SessionRecord } from "../engine/store/types";
import { runDot } from "./ChatSessions";
import { SeenDots, statusDot, stripSessions, type DotInput } from "./strip";

const rec = (id: string, o: Partial<SessionRecord> = {}) => ({ id, title: id, spaceId: "sp", createdAt: 1, updatedAt: 1, ...o }) as SessionRecord;
const input = (o: Partial<DotInput> = {}): DotInput => ({ questionPending: false, permissionPending: false, ledgerRuns: 0, title: "", global: false, ...o });

test("the strip keeps the open order and never shows a pinned bot's thread as a tab", () => {
  const sessions = [rec("a"), rec("b", { botId: "bot-pinned" }), rec("c", { botId: "bot-loose" }), rec("ask-torvanel-eternal")];
  const bots = [
    { id: "bot-pinned", name: "P", enabled: true, pinnedTab: true },
    { id: "bot-loose", name: "L", enabled: true, pinnedTab: false },
  ];
  expect(stripSessions(["c", "gone", "b", "ask-torvanel-eternal", "a"], sessions, bots).map((s) => s.id)).toEqual(["c", "a"]);
  // A disabled bot has no chip, so its thread shows as a tab again.
  expect(stripSessions(["b"], sessions, [{ ...bots[0], enabled: false }]).map((s) => s.id)).toEqual(["b"]);
});

describe("status dots", () => {
  test.each([
    ["an error wins over everything", { status: "streaming", error: "boom", approvalsPending: 2 }, "settled", "error:boom", "Stopped — error"],
    ["approvals pending", { status: "idle", approvalsPending: 2 }, "settled", "waiting:2:0", "Stopped — waiting for input"],
    ["a question", { status: "streaming", questionPending: true }, "settled", "waiting:0:1", "Stopped — waiting for input"],
    ["a permission request", { permissionPending: true }, "settled", "waiting:0:0", "Stopped — waiting for input"],
    ["retrying runs", { status: "retry" }, "running", undefined, "Running"],
    ["retrying with its countdown text still runs", { status: "retry", error: "Network error, retrying in 1s..." }, "running", undefined, "Running"],
    ["a finished turn", { lastCompletedAt: 42 }, "settled", "completed:42", "Turn finished"],
    ["a titled chat with history", { title: "Fix it" }, "settled", "completed:history", "Turn finished"],
  ])("%s", (_what, o, state, key, title) => {
    const dot = statusDot(input(o as Partial<DotInput>));
    expect(dot?.state).toBe(state);
    expect(dot && "key" in dot ? dot.key : undefined).toBe(key);
    expect(dot?.title).toBe(title);
  });

  test.each([
    ["a fresh chat", { title: "New chat" }],
    ["the global chat's title", { title: "Ask Torvanel", global: true }],
  ])("%s has none", (_what, o) => expect(statusDot(input(o))).toBeNull());

  test("waiting shows while active; a finished turn seen while active stays hidden until its key changes", () => {
    const seen = new SeenDots();
    const waiting = statusDot(input({ status: "awaiting-approval" }));
    expect(seen.shown("s", waiting, true)).toBe(true);
    const done = statusDot(input({ lastCompletedAt: 1 }));
    expect(seen.shown("s", done, false)).toBe(true);
    expect(seen.shown("s", done, true)).toBe(false);
    expect(seen.shown("s", done, false)).toBe(false);
    expect(seen.shown("other", done, false)).toBe(true);
    expect(seen.shown("s", statusDot(input({ lastCompletedAt: 2 })), false)).toBe(true);
    expect(seen.shown("s", statusDot(input({ status: "streaming" })), true)).toBe(true);
  });
});

test.each([
  [undefined, null],
  [{ status: "idle" }, null],
  [{ status: "streaming" }, "running"],
  [{ status: "idle", error: "quota" }, "error"],
  [{ status: "retry", error: "Network error, retrying in 2s..." }, "running"],
])("a space switcher row's dot for %j", (meta, state) => {
  expect(runDot(meta)?.state ?? null).toBe(state);
});
