// The browser layer and the Agent Browser store driving the back end's real headless
// browser (torvanel-call) against a loopback page. Runs inside the browser test environment
// (a network namespace with only loopback), which ctest provides.
import { mkdtempSync, realpathSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { CallTool, hasCallTool } from "../../platform/testing/callTool";
import { executeBrowserAction } from "../chat";
import { useAgentBrowser } from "./agentBrowser";

const inside = process.env.TORVANEL_BROWSER_ENV === "inside";
const LONG = "word ".repeat(3000);

describe.skipIf(!inside || !hasCallTool())("the agent's browser on a loopback page", () => {
  let tool: CallTool;
  let undo = () => {};
  let server: Server;
  let base = "";
  beforeAll(async () => {
    tool = new CallTool(realpathSync(mkdtempSync(join(tmpdir(), "tv-browser-"))));
    undo = tool.bridge();
    server = createServer((req, res) => {
      res.setHeader("content-type", "text/html; charset=utf-8");
      if (req.url === "/long") res.end(`<title>Long</title><p>${LONG}</p>`);
      else res.end(`<title>Fixture Home</title><h1 id="h">Hello fixture</h1>`);
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(async () => {
    await useAgentBrowser.getState().closeBrowser();
    undo();
    tool.close();
    server.close();
  });

  test("navigate gives the title and content cut to 8,000 characters; screenshot gives PNG data", async () => {
    const page = await executeBrowserAction({ action: "navigate", url: `${base}/long` });
    expect(page).toMatchObject({ action: "navigate", ok: true, title: "Long" });
    expect((page.content as string).length).toBe(8000);
    const shot = await executeBrowserAction({ action: "screenshot" });
    expect(shot).toMatchObject({ ok: true, mime: "image/png" });
    expect(
      Buffer.from(shot.base64 as string, "base64")
        .subarray(1, 4)
        .toString(),
    ).toBe("PNG");
  }, 90000);

  test("the store's navigate fills the picture and the HTML; closing resets every field and the meter", async () => {
    const s = useAgentBrowser.getState;
    await s().navigate(`${base}/`);
    expect(s().error).toBeNull();
    expect(s()).toMatchObject({ status: "idle", isBusy: false, pageTitle: "Fixture Home" });
    expect(s().url.startsWith(base)).toBe(true);
    expect(s().screenshotDataUrl).toMatch(/^data:image\/png;base64,iVBOR/);
    expect(s().pageHtml).toContain("Hello fixture");
    expect(s().stepCount).toBeGreaterThan(0);
    await s().closeBrowser();
    expect(s()).toMatchObject({ url: "", pageTitle: "", status: "idle", stepCount: 0, costUsd: 0, screenshotDataUrl: null, pageHtml: null, lastSyncAt: null });
    expect((await executeBrowserAction({ action: "finish" })).step).toBe(1);
  }, 90000);
});
