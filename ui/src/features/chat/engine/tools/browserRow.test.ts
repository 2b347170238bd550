// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { browserInput, screenshotLabel } from "./browserRow";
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

  // What the model sends (the tool's schema nests the arguments under `params`) and what
  // it gets back: the shaped result with the meter, never the back end's raw answer.
  test.each([
    [
      { action: "scroll", params: { direction: "down", pages: 2 } },
      {},
      { action: "scroll", direction: "down", amount: 1600, ok: true, step: 1, costUsd: 0.002 },
    ],
    [
      { action: "eval", params: { script: "document.title" } },
      { result: "Docs", url: "https://e.test/" },
      { action: "eval", js: "document.title", result: "Docs", url: "https://e.test/", ok: true, step: 1 },
    ],
    [{ action: "click", selector: "#go", config: { engine: "cdp" } }, {}, { action: "click", selector: "#go", clickCount: 1, ok: true, step: 1 }],
  ])("%j answers the shaped result", async (args, answer, shaped) => {
    bridge.answers.browser_execute = answer;
    const out = await DesktopToolExecutor.execute({ tool: "browser", args, workspaceRoot: null });
    expect(out).toMatchObject({ success: true, result: shaped });
    const sent = bridge.calls.find((c) => c.command === "browser_execute");
    expect(Object.keys((sent?.args.params ?? {}) as object)).not.toContain("params");
    expect(sent?.args.config).toEqual({ headless: true, viewport: { width: 1280, height: 720 } });
  });

  test("arguments under params win over the same name beside them; a missing action reads the state", () => {
    expect(browserInput({ action: "navigate", url: "https://a.test/", params: { url: "https://b.test/" } })).toEqual({
      action: "navigate",
      url: "https://b.test/",
    });
    expect(browserInput({ params: "junk" })).toEqual({ action: "state" });
  });
});
