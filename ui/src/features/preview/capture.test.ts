import { describe, expect, test, vi } from "vitest";

import { captureArea } from "./pageCapture";
import { captureRoute } from "./pageTools";
import { screenshotAttachment, screenshotFileName } from "./screenshots";
import { LOOPBACK_REFRESH_MS, PREFETCH_DELAY_MS, prefetchPlan, SnapshotCache } from "./snapshotCache";

describe("pictures of the page", () => {
  // A page of 800 × 2000 document pixels.
  test.each([
    [null, { x: 0, y: 0, width: 800, height: 2000 }],
    [undefined, { x: 0, y: 0, width: 800, height: 2000 }],
    [
      { x: 10.4, y: 20.6, width: 100, height: 50 },
      { x: 10, y: 20, width: 101, height: 51 },
    ],
    [
      { x: -50, y: 1990, width: 100, height: 100 },
      { x: 0, y: 1990, width: 50, height: 10 },
    ],
    [
      { x: 700, y: 0, width: 500, height: 10 },
      { x: 700, y: 0, width: 100, height: 10 },
    ],
    [{ x: 900, y: 0, width: 10, height: 10 }, null],
    [{ x: 0, y: 0, width: 0, height: 10 }, null],
    [{ x: 0, y: 0, width: -5, height: 10 }, null],
    [{ x: "0", y: 0, width: 10, height: 10 }, null],
    [{ x: Number.NaN, y: 0, width: 10, height: 10 }, null],
    ["all", null],
  ])("region %j → %j", (region, area) => expect(captureArea(region, 800, 2000)).toEqual(area));

  test.each([
    ["snapshot", false, "post"],
    ["iframe", true, "inject"],
    ["iframe", false, "snapshot"],
    ["native", false, "snapshot"],
    ["agent", false, "agent"],
    ["empty", false, "none"],
  ] as const)("%s (reachable: %s) is pictured by %s", (content, reachable, route) => expect(captureRoute(content, reachable)).toBe(route));

  test("a picture is saved under its time and attached as an image, by its data URL", () => {
    const url = "data:image/png;base64,iVBORw0KGgo=";
    expect(screenshotFileName(1735000000123)).toBe("torvanel-screenshot-1735000000123.png");
    expect(screenshotAttachment(url, 7)).toEqual({
      id: "page-shot-7",
      name: "torvanel-screenshot-7.png",
      kind: "image",
      mediaType: "image/png",
      size: url.length,
      url,
    });
  });
});

describe("the snapshot cache", () => {
  test.each([
    ["native", "http://localhost:5173/", true, { delayMs: PREFETCH_DELAY_MS, everyMs: LOOPBACK_REFRESH_MS }],
    ["native", "http://127.0.0.1:3000/x", true, { delayMs: 400, everyMs: 8000 }],
    ["native", "https://www.youtube.com/embed/abc123", true, { delayMs: 400, everyMs: null }],
    ["native", "https://example.com/", true, null],
    ["native", "http://localhost:5173/", false, null],
    ["native", "", true, null],
    ["proxied", "http://localhost:5173/", true, null],
    ["agent", "http://localhost:5173/", true, null],
  ] as const)("%s %j (live: %s) is fetched ahead by %j", (mode, url, live, plan) => expect(prefetchPlan(mode, url, live)).toEqual(plan));

  // A fetch that the test answers, one call at a time.
  const fetcher = () => {
    const calls: { url: string; resolve(html: string): void; reject(e: Error): void }[] = [];
    const fetchHtml = vi.fn((url: string) => new Promise<string>((resolve, reject) => calls.push({ url, resolve, reject })));
    return { calls, fetchHtml };
  };

  test("a kept or pending copy is reused; a dropped one, or one whose fetch failed, is fetched again", async () => {
    const { calls, fetchHtml } = fetcher();
    const cache = new SnapshotCache(fetchHtml);
    const first = cache.html("u");
    const again = cache.html("u");
    expect(fetchHtml).toHaveBeenCalledTimes(1);
    calls[0].resolve("<p>1</p>");
    await expect(first).resolves.toBe("<p>1</p>");
    await expect(again).resolves.toBe("<p>1</p>");
    await expect(cache.html("u")).resolves.toBe("<p>1</p>");
    expect(fetchHtml).toHaveBeenCalledTimes(1);

    cache.drop("u");
    const fresh = cache.html("u");
    expect(fetchHtml).toHaveBeenCalledTimes(2);
    calls[1].reject(new Error("down"));
    await expect(fresh).rejects.toThrow("down");
    expect(cache.has("u")).toBe(false);
    void cache.html("u");
    expect(fetchHtml).toHaveBeenCalledTimes(3);
  });

  test("a refresh replaces the copy once it arrives, and a failed refresh keeps the older one", async () => {
    const { calls, fetchHtml } = fetcher();
    const cache = new SnapshotCache(fetchHtml);
    void cache.fetch("u");
    calls[0].resolve("old");
    await cache.html("u");
    const failing = cache.fetch("u");
    calls[1].reject(new Error("busy"));
    await expect(failing).rejects.toThrow("busy");
    await expect(cache.html("u")).resolves.toBe("old");
    void cache.fetch("u");
    calls[2].resolve("new");
    await expect(cache.html("u")).resolves.toBe("new");
    expect(fetchHtml).toHaveBeenCalledTimes(3);
  });

  test("past its limit the least recently used address goes first", () => {
    const { fetchHtml } = fetcher();
    const cache = new SnapshotCache(fetchHtml, 2);
    void cache.html("a");
    void cache.html("b");
    void cache.html("a");
    void cache.html("c");
    expect([cache.has("a"), cache.has("b"), cache.has("c")]).toEqual([true, false, true]);
  });
});
