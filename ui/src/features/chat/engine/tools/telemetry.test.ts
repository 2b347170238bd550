// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contentRevision } from "../../../../platform/ids";
import { native } from "../../../../platform/native/native";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { DesktopToolExecutor } from "./DesktopToolExecutor";
import { forgetRevisions } from "./editEngine";
import { recordTelemetryEvent, resetTelemetry, shortenTelemetryPath, telemetryEvents } from "./telemetry";
import { guardsPass, textFile } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
beforeEach(() => {
  resetTelemetry();
  bridge = installHostBridge({
    answers: {
      ...guardsPass,
      harness_get_telemetry_events: [{ type: "edit", id: "hte_old", timestamp: 1, path: "p/o.ts", operation: "edit", status: "applied", durationMs: 3 }],
    },
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  bridge.remove();
  forgetRevisions();
  vi.useRealTimers();
});

describe("tool telemetry", () => {
  it.each([
    ["/home/u/p/a.ts", "p/a.ts"],
    ["C:\\Users\\u\\p\\a.ts", "p/a.ts"],
    ["/srv/p/a.ts", "srv/p/a.ts"],
    ["/home/u", "home/u"],
    [`/x/${"y".repeat(400)}`, `x/${"y".repeat(298)}`],
  ])("%s is kept as %s", (path, short) => {
    expect(shortenTelemetryPath(path)).toBe(short);
  });

  it("keeps the newest 500 events after the stored ones, sends each to the back end and saves once after a pause", async () => {
    vi.useFakeTimers();
    const save = vi.spyOn(native, "storeSet").mockResolvedValue(undefined);
    for (let i = 0; i < 520; i++) await recordTelemetryEvent({ type: "index", operation: "search", path: "/home/u/p/a.ts" }, 1000 + i);
    const kept = telemetryEvents();
    expect(kept).toHaveLength(500);
    expect(kept[0].timestamp).toBe(1020);
    expect(kept.at(-1)).toMatchObject({ id: "hte_" + (1519).toString(36) + "_" + (520).toString(36) + "_index", path: "p/a.ts" });
    expect(bridge.calls.filter((c) => c.command === "harness_record_telemetry_event")).toHaveLength(520);
    expect(bridge.calls.filter((c) => c.command === "harness_get_telemetry_events")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(499);
    expect(save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0].slice(0, 2)).toEqual(["torvanel-core.json", "harness.telemetry.v1"]);
    expect(save.mock.calls[0][2]).toHaveLength(500);
  });

  it("an edit conflict and an applied write are recorded as edit events", async () => {
    const files: Record<string, string> = { "/p/a.ts": "one two one" };
    bridge.answers.fs_canonicalize = (a: Record<string, unknown>) => a.path;
    bridge.answers.fs_read_file = (a: Record<string, unknown>) => textFile(files[a.path as string]!);
    bridge.answers.fs_write_file = (a: Record<string, unknown>) => ((files[a.path as string] = a.content as string), 0);
    const run = (tool: string, args: Record<string, unknown>) => DesktopToolExecutor.execute({ tool, args, workspaceRoot: "/p", sessionId: "s1" });
    await run("edit_file", { path: "a.ts", searchContent: "one", replaceContent: "1" });
    await run("write_file", { path: "a.ts", content: "x" });
    await vi.waitFor(() => expect(telemetryEvents().filter((e) => e.type === "edit" && e.id !== "hte_old")).toHaveLength(2));
    expect(telemetryEvents().slice(-2)).toMatchObject([
      { type: "edit", operation: "edit", status: "conflict", reason: "AMBIGUOUS_MATCH", matches: 2, path: "p/a.ts", sessionId: "s1" },
      { type: "edit", operation: "write", status: "applied", path: "p/a.ts", afterRevision: contentRevision("x") },
    ]);
  });
});
