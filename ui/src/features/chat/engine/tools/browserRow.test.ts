// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { screenshotLabel } from "./browserRow";
import { resetMeter } from "./browserTool";
import { DesktopToolExecutor } from "./DesktopToolExecutor";
import { guardsPass } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
beforeEach(() => {
  resetMeter();
  bridge = installHostBridge({ answers: { ...guardsPass, fs_canonicalize: (a: Record<string, unknown>) => a.path } });
});
afterEach(() => bridge.remove());

describe("the browser tool row", () => {
  test("a screenshot answers its image and is kept under the page's host and path", async () => {
    bridge.answers.browser_execute = { base64: "iVBORw0K", bytes: 6, url: "https://example.com/docs/" };
    const out = await DesktopToolExecutor.execute({ tool: "browser", args: { action: "screenshot" }, workspaceRoot: "/w", sessionId: "s1" });
    expect(out).toMatchObject({ success: true, result: { base64: "iVBORw0K", ok: true } });
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.command === "fs_write_file" && String(c.args.path).endsWith("_example-com-docs.png"))).toBe(true));
    expect(screenshotLabel("https://example.com/docs/")).toBe("example.com/docs");
    expect(screenshotLabel("not a url")).toBe("capture");
  });

  test("an action the browser layer refuses or fails answers success false with its error", async () => {
    expect(await DesktopToolExecutor.execute({ tool: "browser", args: { action: "navigate" }, workspaceRoot: null })).toMatchObject({
      success: false,
      error: "url required for navigate",
    });
    bridge.answers.browser_execute = () => {
      throw new Error("no browser");
    };
    expect(await DesktopToolExecutor.execute({ tool: "browser", args: { action: "click", index: 2 }, workspaceRoot: null })).toMatchObject({
      success: false,
      error: "no browser",
    });
  });
});
