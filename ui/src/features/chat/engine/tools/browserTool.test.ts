// The browser layer against a recorded host bridge: what reaches `browser_execute`, and what
// the agent gets back.
import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { checkUrl, closeBrowser, DEFAULT_BROWSER_SANDBOX, executeBrowserAction, meterTotals, resetMeter } from "./browserTool";
import { guardsPass } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
const sent = () => bridge.calls.filter((c) => c.command === "browser_execute");
const restricted = { ...DEFAULT_BROWSER_SANDBOX, allowedDomains: ["example.org"] };

beforeEach(() => {
  resetMeter();
  bridge = installHostBridge({ answers: { ...guardsPass, browser_execute: (a: Record<string, unknown>) => ({ echoed: a.action }), browser_close: null } });
});
afterEach(() => bridge.remove());

describe("checkUrl", () => {
  test.each([
    ["https://example.org/", true],
    ["https://docs.example.org/x", true],
    ["http://EXAMPLE.org:8080/a", true],
    ["https://evil.example/?q=example.org", false],
    ["https://example.org.evil.test/", false],
    ["https://notexample.org/", false],
    ["not a url", false],
  ])("%s with the allow-list example.org", (url, ok) => {
    expect(checkUrl(url, restricted)).toEqual(ok ? { ok: true } : { ok: false, reason: `domain not allowed: ${url}` });
  });

  test("an entry with a scheme and path matches on its host; an empty list allows all", () => {
    expect(checkUrl("https://a.example.org/z", { ...restricted, allowedDomains: ["https://example.org/docs"] }).ok).toBe(true);
    expect(checkUrl("not a url").ok).toBe(true);
  });

  test("a blocked substring names itself", () => {
    expect(checkUrl("https://x.test/admin/panel", { ...DEFAULT_BROWSER_SANDBOX, blockedUrls: ["/admin"] })).toEqual({
      ok: false,
      reason: 'blocked url pattern "/admin" matched: https://x.test/admin/panel',
    });
  });
});

describe("executeBrowserAction", () => {
  test("a refused URL throws and is neither counted nor sent", async () => {
    await expect(executeBrowserAction({ action: "navigate", url: "https://notexample.org/" }, restricted)).rejects.toThrow(
      "domain not allowed: https://notexample.org/",
    );
    await expect(executeBrowserAction({ action: "search", query: "x" }, restricted)).rejects.toThrow("domain not allowed: https://www.google.com/search?q=x");
    expect(sent()).toHaveLength(0);
    expect(meterTotals().steps).toBe(0);
  });

  test("the 101st action answers the step limit without calling the back end", async () => {
    for (let i = 0; i < 100; i++) await executeBrowserAction({ action: "back" });
    expect(sent()).toHaveLength(100);
    expect(await executeBrowserAction({ action: "back" })).toEqual({ error: "browser step limit 100 hit", steps: 100 });
    expect(sent()).toHaveLength(100);
    await closeBrowser();
    expect(meterTotals()).toEqual({ steps: 0, costUsd: 0 });
  });

  test("five steps cost 0.01, and state reports the running totals", async () => {
    for (let i = 0; i < 4; i++) await executeBrowserAction({ action: "wait" });
    bridge.answers.browser_execute = { url: "https://a.test/", title: "A" };
    const state = await executeBrowserAction({ action: "state" });
    expect(state).toEqual({ action: "state", url: "https://a.test/", title: "A", viewport: { width: 1280, height: 720 }, ok: true, steps: 5, costUsd: 0.01 });
  });

  test("argument names are mapped for the back end", async () => {
    await executeBrowserAction({ action: "eval", script: "1+1" });
    await executeBrowserAction({ action: "search", query: "pglite", timeoutMs: 5 });
    await executeBrowserAction({ action: "click", selector: "#go", timeout: 7, timeoutMs: 5 });
    expect(sent().map((c) => [c.args.action, c.args.params])).toEqual([
      ["eval", { js: "1+1", timeout: 30000 }],
      ["web_search", { query: "pglite", timeout: 5 }],
      ["click", { selector: "#go", timeout: 7 }],
    ]);
    expect(sent()[0].args.config).toEqual({ headless: true, viewport: { width: 1280, height: 720 } });
  });

  test.each([
    [{ action: "scroll", direction: "down", pages: 2 }, {}, { direction: "down", amount: 1600 }],
    [{ action: "scroll", direction: "up" }, {}, { direction: "up", amount: 400 }],
    [
      { action: "navigate", url: "https://a.test/" },
      { title: "T", content: "x".repeat(9000) },
      { url: "https://a.test/", title: "T", content: "x".repeat(8000) },
    ],
    [{ action: "click", selector: "#b" }, { clicked: true }, { selector: "#b", clicked: true, clickCount: 1 }],
    [{ action: "close_tab" }, {}, { remainingTabs: 0 }],
    [{ action: "finish", text: "done" }, {}, { text: "done", success: true, isDone: true }],
  ])("%j is shaped", async (input, answer, expected) => {
    bridge.answers.browser_execute = answer;
    const result = await executeBrowserAction(input);
    expect(result).toMatchObject({ action: input.action, ok: true, step: 1, ...expected });
  });

  test("a screenshot without image data fails; with data it keeps the PNG", async () => {
    bridge.answers.browser_execute = { base64: "" };
    expect(await executeBrowserAction({ action: "screenshot" })).toEqual({ error: "screenshot failed", step: 1, costUsd: 0.002 });
    bridge.answers.browser_execute = { base64: "iVBORw0K", bytes: 6 };
    expect(await executeBrowserAction({ action: "screenshot" })).toMatchObject({ base64: "iVBORw0K", mime: "image/png", bytes: 6, ok: true });
  });

  test("an upload of a key file is refused before the back end; a back-end failure comes back with ok false", async () => {
    await expect(executeBrowserAction({ action: "upload", index: 1, filePaths: ["~/.ssh/id_ed25519"] })).rejects.toThrow(/upload refused/);
    await expect(executeBrowserAction({ action: "upload", index: 1, filePaths: ["/w/app/.env"] })).rejects.toThrow(/upload refused/);
    expect(sent()).toHaveLength(0);
    bridge.answers.browser_execute = () => {
      throw new Error("no browser");
    };
    expect(await executeBrowserAction({ action: "upload", index: 1, filePaths: ["/w/app/photo.png"] })).toEqual({
      action: "upload",
      error: expect.stringContaining("no browser"),
      ok: false,
      step: 1,
      costUsd: 0.002,
    });
  });

  test("navigate without a URL asks for one", async () => {
    expect(await executeBrowserAction({ action: "navigate" })).toEqual({ error: "url required for navigate" });
    expect(sent()).toHaveLength(0);
  });
});
