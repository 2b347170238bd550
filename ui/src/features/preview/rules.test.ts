import { describe, expect, test } from "vitest";

import { EMPTY_ADDRESS_WARNING, isEmbeddable, normaliseAddress } from "./address";
import { appendEntries, badgeText, countByLevel, filterEntries, fixPrompt, type ConsoleEntry } from "./consoleLog";
import { frameSize } from "./devices";
import { decodeInspectorEvent, parsePageMessage, textEditPrompt } from "./pageMessages";
import { clipRect, consoleNotice, contentFor, nativeViewStep, scaleRect, suspensionAt, webViewLabel, withPageScripts, type NativeViewInput } from "./paneRules";
import { noServerMessage, PORT_PRESETS, probePort } from "./ports";

describe("the address bar", () => {
  const current = "http://localhost:5173";
  test.each([
    ["localhost:5173/x", { kind: "navigate", url: "http://localhost:5173/x" }],
    ["  127.0.0.1:8000 ", { kind: "navigate", url: "http://127.0.0.1:8000" }],
    ["example.com/docs", { kind: "navigate", url: "https://example.com/docs" }],
    ["https://example.com", { kind: "navigate", url: "https://example.com" }],
    ["HTTP://Example.com", { kind: "navigate", url: "HTTP://Example.com" }],
    ["how to x", { kind: "navigate", url: "https://www.google.com/search?q=how%20to%20x&igu=1" }],
    ["localhostish", { kind: "navigate", url: "https://www.google.com/search?q=localhostish&igu=1" }],
    ["1.2.3", { kind: "navigate", url: "https://www.google.com/search?q=1.2.3&igu=1" }],
    ["google.com", { kind: "navigate", url: "https://www.google.com/search?igu=1" }],
    ["youtu.be/dQw4w9WgXcQ", { kind: "navigate", url: "https://www.youtube.com/embed/dQw4w9WgXcQ" }],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3", { kind: "navigate", url: "https://www.youtube.com/embed/dQw4w9WgXcQ" }],
    ["localhost:5173", { kind: "reload" }],
    ["   ", { kind: "warning", message: EMPTY_ADDRESS_WARNING }],
    ["", { kind: "warning", message: "Enter a URL or pick a port preset." }],
  ])("%j", (input, expected) => expect(normaliseAddress(input, current)).toEqual(expected));

  test.each([
    ["http://localhost:5173/", true],
    ["http://127.0.0.1:3000", true],
    ["http://0.0.0.0:8080", true],
    ["http://[::1]:4000/", true],
    ["http://app.localhost/", true],
    ["https://www.youtube.com/embed/abc123", true],
    ["http://127.0.0.2:8080/", false],
    ["https://example.com", false],
    ["https://localhost.example.com", false],
    ["file:///etc/passwd", false],
  ])("%s in a frame: %s", (url, framed) => expect(isEmbeddable(url)).toBe(framed));
});

describe("port presets", () => {
  test("each port once, the common dev servers among them", () => {
    const ports = PORT_PRESETS.map((p) => p.port);
    expect(new Set(ports).size).toBe(ports.length);
    expect(PORT_PRESETS.find((p) => p.port === 5173)?.label).toBe("Vite");
    expect(PORT_PRESETS.find((p) => p.port === 3000)?.label).toBe("Next.js");
  });

  test("any answer uses the port, a refusal or silence past the time-out warns", async () => {
    const answering = (async () => new Response(null, { status: 404 })) as typeof fetch;
    const refusing = (async () => Promise.reject(new TypeError("Load failed"))) as typeof fetch;
    const silent = ((_: unknown, init?: RequestInit) =>
      new Promise((_r, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))))) as typeof fetch;
    expect(await probePort(5173, answering)).toEqual({ ok: true, url: "http://localhost:5173" });
    expect(await probePort(3000, refusing)).toEqual({ ok: false, message: "No server listening on :3000." });
    expect(await probePort(3000, silent, 20)).toEqual({ ok: false, message: noServerMessage(3000) });
  });
});

describe("device frames", () => {
  test.each([
    ["desktop", { width: 1000, height: 700 }, { width: 1000, height: 700 }],
    ["tablet", { width: 1000, height: 1400 }, { width: 768, height: 1024 }],
    ["mobile", { width: 1000, height: 700 }, { width: 375, height: 700 }],
    ["mobile", { width: 300, height: 900 }, { width: 300, height: 812 }],
  ] as const)("%s in %j", (viewport, area, size) => expect(frameSize(viewport, area)).toEqual(size));
});

describe("the console", () => {
  const entry = (id: number, level: ConsoleEntry["level"] = "log", message = `m${id}`, stack?: string): ConsoleEntry => ({
    id,
    level,
    message,
    timestamp: "12:00:00",
    stack,
  });

  test("250 messages keep the newest 200, in order", () => {
    let log: ConsoleEntry[] = [];
    for (let i = 0; i < 250; i++) log = appendEntries(log, [entry(i)]);
    expect(log).toHaveLength(200);
    expect(log[0].id).toBe(50);
    expect(log.at(-1)?.id).toBe(249);
  });

  test("counts, level and text filters (over message and stack, any case)", () => {
    const log = [entry(1, "error", "Boom", "at Widget (app.tsx:3)"), entry(2, "warn", "careful"), entry(3, "info", "hello"), entry(4)];
    expect(countByLevel(log)).toEqual({ log: 1, info: 1, warn: 1, error: 1 });
    expect(filterEntries(log, "error", "").map((e) => e.id)).toEqual([1]);
    expect(filterEntries(log, "all", "WIDGET").map((e) => e.id)).toEqual([1]);
    expect(filterEntries(log, "warn", "hello")).toEqual([]);
    expect(filterEntries(log, "all", "  ")).toHaveLength(4);
  });

  test.each([
    [0, "0"],
    [9, "9"],
    [10, "9+"],
  ])("badge for %i errors: %s", (n, text) => expect(badgeText(n)).toBe(text));

  test("the fix prompt, with and without a stack", () => {
    expect(fixPrompt({ message: "x is not defined" })).toBe("Please analyze and fix this runtime error in the preview:\n\nError: x is not defined");
    expect(fixPrompt({ message: "x is not defined", stack: "at f (a.js:1:2)" })).toBe(
      "Please analyze and fix this runtime error in the preview:\n\nError: x is not defined\n\nStack trace:\nat f (a.js:1:2)",
    );
  });
});

describe("messages from the page", () => {
  test.each([
    [
      { type: "console-log", level: "warn", message: "w", timestamp: "01:02:03" },
      { type: "console-log", level: "warn", message: "w", timestamp: "01:02:03" },
    ],
    [{ type: "console-log", level: "debug", message: "w" }, null],
    [
      { type: "runtime-error", error: {} },
      { type: "runtime-error", error: { message: "Uncaught runtime error", filename: "unknown", stack: undefined } },
    ],
    [
      { type: "promise-error", error: { message: 5 } },
      { type: "promise-error", error: { message: "Unhandled Promise Rejection", stack: undefined } },
    ],
    [{ type: "screenshot-result", dataUrl: "javascript:alert(1)" }, null],
    [{ type: "text-edit-commit", element: { tag: "H1", selector: "#t" }, oldText: "a", newText: "b" }, expect.objectContaining({ tag: "h1" })],
    [{ type: "text-edit-commit", element: { tag: "<img onerror>" }, oldText: "a", newText: "b" }, null],
    [{ type: "element-select", data: {} }, null],
    ["inspector-ready", null],
    [null, null],
  ])("%j", (data, parsed) => expect(parsePageMessage(data)).toEqual(parsed));

  test("a native view's event is URL-encoded JSON; anything else is dropped", () => {
    expect(decodeInspectorEvent(encodeURIComponent(JSON.stringify({ type: "inspector-ready" })))).toEqual({ type: "inspector-ready" });
    expect(decodeInspectorEvent("%E0%A4%A")).toBeNull();
    expect(decodeInspectorEvent({ type: "inspector-ready" })).toBeNull();
  });

  test("an edited text becomes the update request, with the component when known", () => {
    const m = { type: "text-edit-commit", tag: "h1", selector: "#title", componentName: "", oldText: "Old", newText: "New" } as const;
    expect(textEditPrompt(m)).toBe('Please update the text content of the <h1> element (selector: "#title") from "Old" to "New".');
    expect(textEditPrompt({ ...m, componentName: "Hero" })).toBe(
      'Please update the text content of the <h1> element (selector: "#title", component: Hero) from "Old" to "New".',
    );
  });
});

describe("the pane", () => {
  test.each([
    ["native", "", "empty"],
    ["native", "http://localhost:5173", "iframe"],
    ["native", "https://example.com", "native"],
    ["proxied", "https://example.com", "snapshot"],
    ["agent", "", "agent"],
  ] as const)("%s %j shows %s", (mode, url, content) => expect(contentFor(mode, url)).toBe(content));

  test("labels keep letters, digits, _ and -; rectangles scale with the zoom", () => {
    expect(webViewLabel("r:1 ab_c-9/é")).toBe("preview-browser-r1ab_c-9");
    expect(scaleRect({ x: 10, y: 20, width: 300, height: 200 }, 1.2)).toEqual({ x: 12, y: 24, width: 360, height: 240 });
  });

  // A tablet frame (768 wide) in a 500-wide pane whose area ends before the 46-wide rail.
  const frame = { x: 100, y: 40, width: 768, height: 1024 };
  test.each([
    ["no clip leaves the whole place", [], frame],
    ["the area cuts the right and the bottom", [{ x: 0, y: 0, width: 454, height: 600 }], { x: 100, y: 40, width: 354, height: 560 }],
    [
      "the tightest of several clips holds",
      [
        { x: 0, y: 0, width: 2000, height: 600 },
        { x: 150, y: 0, width: 200, height: 2000 },
      ],
      { x: 150, y: 40, width: 200, height: 560 },
    ],
    ["a clip beside the place leaves nothing", [{ x: 0, y: 0, width: 50, height: 50 }], { x: 100, y: 40, width: 0, height: 10 }],
  ] as const)("clipRect: %s", (_, clips, shown) => expect(clipRect(frame, clips)).toEqual(shown));

  const base: NativeViewInput = {
    content: "native",
    live: true,
    paneVisible: true,
    dialogOpen: false,
    consoleOpen: false,
    rect: { x: 0, y: 0, width: 400, height: 300 },
    pageChanged: false,
  };
  test.each([
    [{}, { op: "bounds", visible: true }],
    [{ pageChanged: true }, { op: "navigate", visible: true }],
    [{ consoleOpen: true }, { op: "bounds", visible: false }],
    [{ rect: { x: 0, y: 0, width: 1, height: 300 } }, { op: "bounds", visible: false }],
    [{ dialogOpen: true }, { op: "hide" }],
    [{ paneVisible: false }, { op: "hide" }],
    [{ live: false }, { op: "close" }],
    [{ content: "iframe" }, { op: "close" }],
  ] as const)("native view with %j: %j", (change, step) => expect(nativeViewStep({ ...base, ...change })).toEqual(step));

  test("a pane hidden 30 s lets go of its page; shown again it reloads once", () => {
    let s = { live: true, hiddenSince: null as number | null };
    s = suspensionAt(s, false, 1_000);
    expect(s).toMatchObject({ live: true, hiddenSince: 1_000 });
    s = suspensionAt(s, false, 30_999);
    expect(s.live).toBe(true);
    s = suspensionAt(s, false, 31_000);
    expect(s.live).toBe(false);
    const back = suspensionAt(s, true, 40_000);
    expect(back).toEqual({ live: true, hiddenSince: null, reload: true });
    expect(suspensionAt(back, true, 41_000).reload).toBe(false);
    // A short absence costs nothing.
    expect(suspensionAt(suspensionAt(back, false, 50_000), true, 60_000).reload).toBe(false);
  });

  test.each([
    ["<html><HEAD><title>t</title></head><body></body></html>", "<html><HEAD><S><title>t</title></head><body></body></html>"],
    ['<head lang="en"><meta></head>', '<head lang="en"><S><meta></head>'],
    ["<header>x</header></head>", "<header>x</header><S></head>"],
    ["<p>a</p><body class=x>", "<p>a</p><S><body class=x>"],
    ["<p>bare</p>", "<S><p>bare</p>"],
  ])("page scripts into %j", (html, out) => expect(withPageScripts(html, "<S>")).toBe(out));
});

describe("the console's notice", () => {
  test.each([
    ["iframe", false, /another origin/],
    ["iframe", true, null],
    ["native", true, /native web view/],
    ["snapshot", true, null],
    ["agent", false, null],
  ] as const)("%s (frame reachable %s)", (content, reachable, want) => {
    const notice = consoleNotice(content, reachable);
    if (want) expect(notice).toMatch(want);
    else expect(notice).toBeNull();
  });
});
