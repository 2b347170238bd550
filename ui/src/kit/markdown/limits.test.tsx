// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

vi.mock("../../platform/host/plugins/opener", () => ({ openUrl: () => Promise.resolve() }));
vi.mock("../../platform/native", () => ({ native: { stat: vi.fn(() => Promise.reject(new Error("no such file"))) } }));

import { highlightedLength, MAX_HIGHLIGHT_CHARS } from "../code/highlight";
import { resolveLanguage } from "../code/languages";
import { boundMarkdown, LIMIT_NOTES, MAX_MARKDOWN_CHARS } from "./limits";
import { SafeMarkdown } from "./SafeMarkdown";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const lines = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join("\n");

// Texts a model may send to hang the parser or overflow the stack of the element tree.
const HOSTILE_CASES: Array<[string, string, "depth" | "size"]> = [
  ["a list nested 10,000 deep on one line", "- ".repeat(10000) + "deep", "depth"],
  ["a list nested by indentation", lines(300, (i) => " ".repeat(2 * i) + "- x"), "depth"],
  ["ordered lists nested", "1. ".repeat(5000) + "x", "depth"],
  ["quotes nested", ">".repeat(20000) + " x", "depth"],
  ["quotes inside list items", "- > ".repeat(5000) + "x", "depth"],
  ["emphasis opened thousands of times", "*a _b ".repeat(3000) + "c" + "_ *".repeat(3000), "depth"],
  ["brackets opened thousands of times", "[".repeat(5000) + "x" + "](u)".repeat(5000), "depth"],
  ["a table thousands of cells wide", "|a".repeat(3000) + "|\n" + "|-".repeat(3000) + "|\n" + "|x".repeat(3000) + "|", "depth"],
  ["a reply of 100,000 lines", lines(100000, (i) => `line ${i}`), "size"],
  ["one line of a million characters", "word ".repeat(200000), "size"],
];

const HOSTILE = HOSTILE_CASES.map(([name, text, reason]) => ({ name, text, reason }));

// Texts a real reply holds that stay Markdown whole.
const BENIGN_CASES: Array<[string, string]> = [
  ["a list nested 8 deep", lines(8, (i) => " ".repeat(2 * i) + "- item")],
  ["a paragraph with a thousand bold phrases", Array.from({ length: 1000 }, (_, i) => `Sentence ${i} with **bold words** and _stress_.`).join(" ")],
  ["deeply indented code in a fence", "```py\n" + lines(40, (i) => " ".repeat(4 * i) + "x = 1") + "\n```"],
  ["a table of 20 columns", "|a".repeat(20) + "|\n" + "|-".repeat(20) + "|\n" + ("|x".repeat(20) + "|\n").repeat(200)],
  ["thematic breaks and links", "***\n\n[a](b) [c][d] ~~gone~~\n\n" + "-".repeat(80)],
];
const BENIGN = BENIGN_CASES.map(([name, text]) => ({ name, text }));

describe("the bounds of untrusted Markdown", () => {
  test.each(HOSTILE)("$name is cut for its $reason, and nothing is lost", ({ text, reason }) => {
    const bounded = boundMarkdown(text);
    expect(bounded.reason).toBe(reason);
    expect(bounded.markdown + bounded.rest).toBe(text);
    expect(bounded.markdown.length).toBeLessThanOrEqual(MAX_MARKDOWN_CHARS);
  });

  test.each(BENIGN)("$name stays Markdown whole", ({ text }) => {
    expect(boundMarkdown(text)).toEqual({ markdown: text, rest: "", reason: null });
  });

  test("the cut of a growing text stays where it was", () => {
    const deep = "Intro line.\n\n" + "- ".repeat(40) + "x\n";
    const first = boundMarkdown(deep).markdown;
    expect(first).toBe("Intro line.\n\n");
    expect(boundMarkdown(deep + "more text ".repeat(100)).markdown).toBe(first);
  });
});

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function depthOf(node: Element): number {
  let deepest = 0;
  const stack: Array<[Element, number]> = [[node, 0]];
  while (stack.length) {
    const [el, d] = stack.pop()!;
    deepest = Math.max(deepest, d);
    for (const child of el.children) stack.push([child, d + 1]);
  }
  return deepest;
}

// Animation frames run when the test says: each is one pass of the page.
let frames: FrameRequestCallback[] = [];
beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => void (frames[id - 1] = () => {}));
});
afterEach(() => void vi.unstubAllGlobals());

// Renders, then runs frames until none is asked for; the longest single pass (what blocks the
// page at once) and the number of passes are returned.
async function drawn(text: string, streaming = false): Promise<{ longestMs: number; totalMs: number; passes: number }> {
  const began = performance.now();
  let longestMs = 0;
  let passes = 0;
  const pass = async (work: () => void) => {
    const started = performance.now();
    await act(async () => work());
    longestMs = Math.max(longestMs, performance.now() - started);
    passes++;
  };
  await pass(() => root.render(<SafeMarkdown text={text} streaming={streaming} />));
  while (frames.length && passes < 1000) {
    const due = frames;
    frames = [];
    await pass(() => due.forEach((cb) => cb(performance.now())));
  }
  return { longestMs, totalMs: performance.now() - began, passes };
}

describe("drawing untrusted Markdown", () => {
  test.each(HOSTILE)("$name draws quickly, shallow, with the note and all of its text", async ({ text, reason }) => {
    const { longestMs } = await drawn(text);
    // Generous for a loaded machine: unbounded, these take minutes or overflow the stack.
    expect(longestMs).toBeLessThan(5000);
    expect(depthOf(host)).toBeLessThan(120);
    expect(host.querySelector("[data-md-limit]")?.textContent).toBe(LIMIT_NOTES[reason]);
    expect(host.querySelector("[data-md-pending]")).toBeNull();
    expect(host.querySelector("[data-md-plain]")!.textContent).toBe(boundMarkdown(text).rest);
  });

  test("while it streams, a deep reply is cut the same way", async () => {
    await drawn("Intro.\n\n" + "- ".repeat(10000) + "deep", true);
    expect(host.querySelector("[data-md-limit]")).not.toBeNull();
    expect(depthOf(host)).toBeLessThan(120);
  });

  test("a long reply within the bounds is parsed a little per frame: no pass holds the page", async () => {
    const text = Array.from({ length: 400 }, (_, i) => `## Part ${i}\n\n${lines(4, (j) => `- item ${i}.${j} with **bold** text`)}`).join("\n\n");
    expect(boundMarkdown(text).reason).toBeNull();
    const { longestMs, totalMs, passes } = await drawn(text);
    expect(passes).toBeGreaterThan(3);
    expect(longestMs).toBeLessThan(totalMs / 2);
    expect(host.querySelectorAll("h2")).toHaveLength(400);
    expect(host.querySelector("[data-md-limit]")).toBeNull();
  });
});

describe("the bounds of highlighted code", () => {
  test.each([
    ["a short block", "ts", "const x = 1;\n", "whole"],
    ["a long block", "ts", "const x = 1;\n".repeat(10000), "cut"],
    ["one endless line", "json", "[".repeat(100000), "cut"],
    ["Markdown nested deep", "markdown", "- ".repeat(10000) + "x", "cut"],
  ])("%s (%s) is %s", (_, tag, text, kind) => {
    const head = highlightedLength(text, resolveLanguage(tag)!);
    expect(head).toBeLessThanOrEqual(MAX_HIGHLIGHT_CHARS);
    if (kind === "whole") expect(head).toBe(text.length);
    else expect(head).toBeLessThan(text.length);
  });

  test("a long block highlights its start and shows the rest as plain text with a note", async () => {
    const code = `${"a".repeat(99)}\n`.repeat(600);
    await act(async () => root.render(<SafeMarkdown text={"```ts\n" + code + "```"} />));
    for (let i = 0; i < 50 && !host.querySelector("[data-code-limit]"); i++) await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(host.querySelector("[data-code-limit]")?.textContent).toMatch(/^Highlighting stops at line \d+: the rest is shown as plain text\.$/);
    const shown = host.querySelector("pre")!.textContent!;
    expect(shown).toBe(code.replace(/\n$/, ""));
    expect(host.querySelectorAll("pre span").length).toBeLessThanOrEqual(MAX_HIGHLIGHT_CHARS / 100);
  });
});
