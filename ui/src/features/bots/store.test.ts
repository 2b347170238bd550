// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { LOCAL_KEYS } from "../../platform/localState";
import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { botRecord } from "../../platform/testing/replies";
import { builtinBots } from "./builtins";
import { useBotsStore } from "./store";

const toasts = vi.hoisted(() => [] as string[]);
vi.mock("sonner", () => ({ toast: { error: (text: string) => toasts.push(text) } }));

let bridge: RecordingBridge;
const settle = () => new Promise((r) => setTimeout(r, 0));
const called = (command: string) => bridge.calls.filter((c) => c.command === command);
const record = (id: string, extra: Record<string, unknown> = {}) => botRecord(id, { role: "R", color: "#38bdf8", ...extra });
// The back end's answer to create and update: the stored record of what was sent, a cleared
// member left out.
const echo = (args: Record<string, unknown>) => {
  const patch = Object.entries(args.patch as Record<string, unknown>).filter(([, v]) => v !== null);
  return record(String((args.patch as { id?: string }).id ?? args.botId), Object.fromEntries(patch));
};

beforeEach(() => {
  localStorage.clear();
  toasts.length = 0;
  useBotsStore.setState({ bots: builtinBots(), sharedMemory: "", hydrated: false, unavailable: false, editorTarget: null });
  bridge = installHostBridge({ answers: { bots_create: echo, bots_update: echo } });
});
afterEach(() => bridge.remove());

describe("optimistic saves", () => {
  test("with the back end down a new bot shows at once and the service reads unavailable", async () => {
    bridge.answers.bots_create = () => {
      throw "bot store unreachable";
    };
    const bot = useBotsStore.getState().createBot({ name: " Dusk ", role: "" });
    expect(bot.id).toMatch(/^custom:[0-9a-z]+-[0-9a-z]{6}$/);
    expect(useBotsStore.getState().getBot(bot.id)).toMatchObject({ name: "Dusk", role: "Custom Specialist" });
    expect(called("bots_create")[0].args.patch).toMatchObject({ id: bot.id, name: "Dusk", role: "Custom Specialist" });
    await settle();
    expect(useBotsStore.getState()).toMatchObject({ unavailable: true });
    expect(useBotsStore.getState().getBot(bot.id)).toBeTruthy();
    expect(toasts).toEqual(["Bot not saved: bot store unreachable"]);
  });

  test("a rejected update keeps the edit and says it was not saved; the next success clears unavailable", async () => {
    bridge.answers.bots_update = () => {
      throw "disk full";
    };
    useBotsStore.getState().updateBot("builtin:planner", { role: "Design Lead", color: "#f59e0b" });
    expect(useBotsStore.getState().getBot("builtin:planner")).toMatchObject({ role: "Design Lead", badgeBg: "rgba(245, 158, 11, 0.14)" });
    await settle();
    expect(useBotsStore.getState().getBot("builtin:planner")?.role).toBe("Design Lead");
    expect(useBotsStore.getState().unavailable).toBe(true);
    expect(toasts).toEqual(["Bot not saved: disk full"]);

    bridge.answers.bots_update = echo;
    useBotsStore.getState().updateBot("builtin:planner", { permissionMode: "approve-safe" });
    expect(called("bots_update").at(-1)?.args).toEqual({ botId: "builtin:planner", patch: { approvalMode: "auto" } });
    await settle();
    expect(useBotsStore.getState().unavailable).toBe(false);
  });

  test("a failed shared-memory save keeps the text and toasts", async () => {
    bridge.answers.bots_set_shared_memory = () => {
      throw "read-only";
    };
    useBotsStore.getState().setSharedMemory("tz: UTC");
    await settle();
    expect(useBotsStore.getState()).toMatchObject({ sharedMemory: "tz: UTC", unavailable: true });
    expect(toasts).toEqual(["Bot not saved: read-only"]);
  });

  test("duplicating Planner creates a fresh custom bot with its colour and prompts; Planner stays", async () => {
    const planner = useBotsStore.getState().getBot("builtin:planner")!;
    const copy = useBotsStore.getState().duplicateBot("builtin:planner")!;
    expect(copy.id).toMatch(/^custom:/);
    expect(copy).toMatchObject({ name: "Planner Copy", role: planner.role, color: "#38bdf8", builtin: false, pinnedTab: false });
    expect(copy.starterPrompts).toEqual(planner.starterPrompts);
    expect(copy.starterPrompts).not.toBe(planner.starterPrompts);
    await settle();
    expect(useBotsStore.getState().getBot("builtin:planner")).toEqual(planner);
    expect(called("bots_duplicate")).toEqual([]);
  });

  test("reset puts the shipped copy back before the back end answers", () => {
    const store = useBotsStore.getState();
    store.updateBot("builtin:explorer", { name: "Scout" });
    expect(useBotsStore.getState().isBuiltinCustomized("builtin:explorer")).toBe(true);
    useBotsStore.getState().resetBuiltinBot("builtin:explorer");
    expect(useBotsStore.getState().getBot("builtin:explorer")?.name).toBe("Explorer");
    expect(useBotsStore.getState().isBuiltinCustomized("builtin:explorer")).toBe(false);
    expect(called("bots_reset")[0].args).toEqual({ botId: "builtin:explorer" });
  });
});

describe("delete", () => {
  test("the orchestrator is never deleted", () => {
    useBotsStore.getState().deleteBot("builtin:torv");
    expect(useBotsStore.getState().getBot("builtin:torv")).toBeTruthy();
    expect(called("bots_delete")).toEqual([]);
  });

  test("a delete the back end did not do loads the list again", async () => {
    bridge.answers.bots_delete = false;
    bridge.answers.bots_load = { bots: [record("builtin:torv"), record("builtin:auditor")], sharedMemory: "" };
    useBotsStore.getState().deleteBot("builtin:auditor");
    expect(useBotsStore.getState().getBot("builtin:auditor")).toBeUndefined();
    await settle();
    await settle();
    expect(called("bots_load")).toHaveLength(1);
    expect(useBotsStore.getState().getBot("builtin:auditor")).toBeTruthy();
  });
});

describe("hydrate", () => {
  test("the list keeps the back end's order with the orchestrator first", async () => {
    const ids = ["builtin:architect", "builtin:planner", "builtin:torv", "custom:b", "custom:a"];
    bridge.answers.bots_load = () => ({ bots: ids.map((id) => record(id)), sharedMemory: "" });
    await useBotsStore.getState().hydrate();
    expect(useBotsStore.getState().bots.map((b) => b.id)).toEqual(["builtin:torv", "builtin:architect", "builtin:planner", "custom:b", "custom:a"]);
  });

  test("a legacy custom bot is created once, the legacy key removed, a second hydrate creates nothing", async () => {
    const stored = [record("builtin:torv", { approvalMode: "edits" })];
    bridge.answers.bots_load = () => ({ bots: stored, sharedMemory: "" });
    bridge.answers.bots_create = (args: Record<string, unknown>) => {
      stored.push(record(String((args.patch as { id: string }).id)));
      return stored.at(-1);
    };
    localStorage.setItem(
      LOCAL_KEYS.botsLegacy,
      JSON.stringify({
        customBots: [
          { id: "custom:old-1", name: "Old", starterPrompts: ["hi", 3] },
          { id: "builtin:torv", name: "Torv" },
        ],
        sharedMemory: "",
      }),
    );
    await useBotsStore.getState().hydrate();
    expect(called("bots_create").map((c) => c.args.patch)).toEqual([{ id: "custom:old-1", name: "Old", starterPrompts: ["hi"] }]);
    expect(localStorage.getItem(LOCAL_KEYS.botsLegacy)).toBeNull();
    expect(useBotsStore.getState().bots.map((b) => b.id)).toEqual(["builtin:torv", "custom:old-1"]);
    expect(useBotsStore.getState()).toMatchObject({ hydrated: true, unavailable: false });
    expect(useBotsStore.getState().getBot("builtin:torv")?.permissionMode).toBe("approve-safe");

    await useBotsStore.getState().hydrate();
    expect(called("bots_create")).toHaveLength(1);
  });

  test("a legacy shared memory fills an empty one; an unreadable legacy copy counts as empty", async () => {
    bridge.answers.bots_load = { bots: [record("builtin:torv")], sharedMemory: "" };
    localStorage.setItem(LOCAL_KEYS.botsLegacy, JSON.stringify({ sharedMemory: "stack: Rust" }));
    await useBotsStore.getState().hydrate();
    expect(called("bots_set_shared_memory").map((c) => c.args)).toEqual([{ text: "stack: Rust" }]);
    expect(localStorage.getItem(LOCAL_KEYS.botsLegacy)).toBeNull();

    localStorage.setItem(LOCAL_KEYS.botsLegacy, "{not json");
    await useBotsStore.getState().hydrate();
    expect(called("bots_set_shared_memory")).toHaveLength(1);
  });

  test.each([
    ["cannot be reached", () => Promise.reject("no back end")],
    ["answers a bot without its fields", { bots: [{ id: "custom:half", name: "Half" }], sharedMemory: "" }],
    ["answers the list bare", [record("custom:a")]],
  ])("a back end that %s keeps the built-ins and reads unavailable", async (_, answer) => {
    bridge.answers.bots_load = answer;
    await useBotsStore.getState().hydrate();
    expect(useBotsStore.getState()).toMatchObject({ hydrated: true, unavailable: true });
    expect(useBotsStore.getState().bots).toHaveLength(7);
  });
});
