// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { builtinBots } from "./builtins";
import { setPermanentDefaultBot } from "./BotsMemoryPage";
import { useBotsStore } from "./store";

const written = vi.hoisted(() => [] as unknown[][]);
vi.mock("../../platform/settings/store", () => ({ setPreference: async (...args: unknown[]) => void written.push(args) }));

let bridge: RecordingBridge;
beforeEach(() => {
  written.length = 0;
  useBotsStore.setState({ bots: builtinBots(), unavailable: false });
  bridge = installHostBridge({ answers: { bots_update: (a: Record<string, unknown>) => ({ ...(a.patch as object), id: a.botId, name: "Torv" }) } });
});
afterEach(() => bridge.remove());

test.each([false, true])("the permanent default bot switched to %s writes the setting and the orchestrator's enabled", (on) => {
  setPermanentDefaultBot(on);
  expect(written).toEqual([["permanentDefaultBotEnabled", on]]);
  expect(useBotsStore.getState().getBot("builtin:torv")?.enabled).toBe(on);
  expect(bridge.calls.filter((c) => c.command === "bots_update").map((c) => c.args)).toEqual([{ botId: "builtin:torv", patch: { enabled: on } }]);
});
