import { afterEach, describe, expect, test, vi } from "vitest";

import { ACTION_WAIT_MS, dispatch, installActionHandlers, menuAction, NOT_READY, WINDOW_EVENTS, type ActionHandlers } from "./windowActions";

const table = (over: Partial<ActionHandlers>) => over as ActionHandlers;

describe("dispatch", () => {
  let stop = () => {};
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  test("an action dispatched before the frame waits for its handlers, and one never handled is given up unrun", async () => {
    vi.useFakeTimers();
    const early = dispatch({ kind: "open-folder" });
    const seen = vi.fn();
    stop = installActionHandlers(table({ "open-folder": seen }));
    await expect(early).resolves.toEqual({ ok: true });
    expect(seen).toHaveBeenCalledTimes(1);
    stop();

    const late = dispatch({ kind: "open-folder" });
    vi.advanceTimersByTime(ACTION_WAIT_MS);
    await expect(late).resolves.toEqual({ ok: false, reason: NOT_READY });
    stop = installActionHandlers(table({ "open-folder": seen }));
    expect(seen).toHaveBeenCalledTimes(1);
  });

  test("a handler's refusal or failure is the answer, never a throw", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    stop = installActionHandlers(
      table({
        "close-tab": () => ({ ok: false, reason: "No tab is open." }),
        "open-folder": async () => {
          throw new Error("dialog broke");
        },
      }),
    );
    await expect(dispatch({ kind: "close-tab" })).resolves.toEqual({ ok: false, reason: "No tab is open." });
    await expect(dispatch({ kind: "open-folder" })).resolves.toEqual({ ok: false, reason: "dialog broke" });
  });
});

describe("named window events", () => {
  test.each([
    ["torvanel:ui-action", { action: "open-folder" }, { kind: "open-folder" }],
    ["torvanel:ui-action", { action: "open-palette", mode: "content" }, { kind: "open-palette", mode: "content" }],
    ["torvanel:ui-action", { action: "open-palette" }, { kind: "open-palette", mode: "commands" }],
    ["torvanel:ui-action", { action: "toString" }, null],
    ["torvanel:open-settings", { tab: "models" }, { kind: "open-settings", section: "models" }],
    ["torvanel:show-diff", { path: "a.ts", repoRoot: "/r" }, { kind: "show-diff", path: "a.ts", repoRoot: "/r" }],
    ["torvanel:show-diff", {}, null],
    ["torvanel:terminal-rename", { leafId: "3", title: "build" }, { kind: "rename-terminal", leafId: 3, title: "build" }],
    ["torvanel:terminal-rename", { leafId: "x", title: "build" }, null],
    ["torvanel:activate-tab", "1", null],
  ])("%s %j", (name, detail, action) => {
    expect(WINDOW_EVENTS[name](detail)).toEqual(action);
  });
  test("menu actions by name", () => {
    expect(menuAction("open-sessions")).toEqual({ kind: "open-sessions" });
    expect(menuAction("constructor")).toBeNull();
  });
});
