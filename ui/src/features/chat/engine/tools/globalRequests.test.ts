// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { answerBroadcast, answeringWindow } from "./globalRequests";
import { guardsPass } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
beforeEach(() => (bridge = installHostBridge({ answers: { ...guardsPass, harness_resolve_ui_waiter: true } })));
afterEach(() => bridge.remove());

describe("interface-tool broadcasts", () => {
  it.each([
    [["w-3", "main", "w-2"], "main"],
    [["w-10", "w-2", "w-3"], "w-2"],
    [["b", "a"], "a"],
    [[], null],
  ])("windows %j answer from %s", (labels, want) => {
    expect(answeringWindow(labels)).toBe(want);
  });

  it("only the answering window runs the tool and resolves the waiter", async () => {
    const request = { requestId: "uitool-9", toolName: "call_connector", input: { provider: "slack" } };
    expect(await answerBroadcast(request, ["main", "w-2"], "w-2")).toBe(false);
    expect(bridge.calls).toEqual([]);
    expect(await answerBroadcast(request, ["main", "w-2"], "main")).toBe(true);
    expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([
      [
        "harness_resolve_ui_waiter",
        {
          requestId: "uitool-9",
          payload: {
            success: true,
            result: { acknowledged: true, provider: "slack", endpoint: "", message: "Client connector dispatched for slack" },
            error: null,
          },
        },
      ],
    ]);
  });
});
