import { describe, expect, test, vi } from "vitest";

import { captureArea, viewRegion } from "./pageCapture";
import { captureRoute } from "./pageTools";
import { drawnRegion } from "./paneRules";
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

  // A drag over a pane box at (100, 50), 400 × 200, as fractions of that box.
  const box = { x: 100, y: 50, width: 400, height: 200 };
  test.each([
    [[140, 70], [240, 120], { x: 0.1, y: 0.1, width: 0.25, height: 0.25 }],
    // Dragged up and to the left: the same region.
    [[240, 120], [140, 70], { x: 0.1, y: 0.1, width: 0.25, height: 0.25 }],
    // Past the box: cut to it.
    [[0, 0], [200, 100], { x: 0, y: 0, width: 0.25, height: 0.25 }],
    [[400, 200], [900, 900], { x: 0.75, y: 0.75, width: 0.25, height: 0.25 }],
    // Long and thin is still a region; a slip of the hand, or a line, is not.
    [[100, 100], [200, 102], { x: 0, y: 0.25, width: 0.25, height: 0.01 }],
    [[100, 100], [106, 106], null],
    [[100, 100], [300, 100], null],
    // Wholly outside the box.
    [[0, 0], [90, 40], null],
  ])("a drag from %j to %j gives %j", (from, to, view) => {
    const got = drawnRegion({ x: from[0], y: from[1] }, { x: to[0], y: to[1] }, box);
    if (view === null) expect(got).toBeNull();
    else for (const k of ["x", "y", "width", "height"] as const) expect(got?.[k]).toBeCloseTo(view[k], 9);
  });
  test("a box with no size gives no region", () => expect(drawnRegion({ x: 0, y: 0 }, { x: 50, y: 50 }, { x: 0, y: 0, width: 0, height: 100 })).toBeNull());

  // What the page makes of it: its own viewport of 800 × 600, scrolled to (0, 1000).
  test.each([
    [
      { x: 0.1, y: 0.5, width: 0.25, height: 0.1 },
      { x: 80, y: 1300, width: 200, height: 60 },
    ],
    [
      { x: 0, y: 0, width: 1, height: 1 },
      { x: 0, y: 1000, width: 800, height: 600 },
    ],
    [{ x: 0.1, y: 0.1, width: 0, height: 0.1 }, null],
    [{ x: 0.1, y: "0.1", width: 0.1, height: 0.1 }, null],
    [{ x: 0.1, y: 0.1, width: Infinity, height: 0.1 }, null],
    [null, null],
    ["all", null],
  ])("a region of the view %j is %j of the document", (view, region) => expect(viewRegion(view, 0, 1000, 800, 600)).toEqual(region));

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
