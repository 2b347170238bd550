import { describe, expect, test } from "vitest";

import {
  barInView,
  barWindow,
  compactionText,
  estimateRowHeight,
  extractPlan,
  followsAfterScroll,
  isPlanHeading,
  measuredDuration,
  modelBefore,
  modelChanges,
  modelLabel,
  processLabel,
  processMeta,
  reasoningLabel,
  reasoningMs,
  replyDuration,
  restoreText,
  revealStep,
  segmentParts,
  stepCap,
  turnLabel,
  userMessageView,
  windowStart,
} from "./rules";
import { turnKeys } from "./TurnVersions";

describe("reveal", () => {
  test.each([
    // text, shown, expected
    ["abcdefghij", 0, 2],
    ["ab cdefghij", 0, 2],
    ["a".repeat(1500), 0, 10],
    ["aaaaaa " + "b".repeat(1493), 0, 7], // 10 ahead → back to just after the space
    ["a".repeat(1500), 1490, 1492],
    ["abc", 2, 3],
    ["abc", 3, 3],
    ["a bcdefgh", 1, 2], // back to the space, still one character on
    ["ab", 1, 2],
  ])("%#", (text, shown, out) => expect(revealStep(text as string, shown as number)).toBe(out));
});

describe("plan", () => {
  test.each([
    ["## Plan", true],
    ["**Plan:**", true],
    ["Here is my plan:", true],
    ["#### PLAN", true],
    ["##### Plan", true], // ends in the word plan
    ["Planning ahead", false],
    ["plans", false],
  ])("heading %s", (line, yes) => expect(isPlanHeading(line as string)).toBe(yes));
  test("split around the list", () => {
    const p = extractPlan("Intro\n\n## Plan\n\n1. One\n2. Two\n\n\n\nAfter");
    expect(p).toEqual({ before: "Intro", heading: "## Plan", steps: ["One", "Two"], after: "After" });
    expect(extractPlan("## Plan\n\nno list")).toBeNull();
  });
});

describe("segments", () => {
  test("short text and two tools → one process row, then the answer", () => {
    const long = "Here is the answer.\n\n" + "x".repeat(300);
    const parts = [
      { type: "step-start" },
      { type: "text", text: "Looking." },
      { type: "tool-read_file", state: "output-available" },
      { type: "tool-grep", state: "output-available" },
      { type: "text", text: long },
    ];
    const segs = segmentParts(parts);
    expect(segs.map((s) => s.kind)).toEqual(["process", "part"]);
    expect(processLabel((segs[0] as unknown as { parts: never[] }).parts, false)).toBe("Used 2 Read, Search");
  });
  test("a text equal to reasoning is dropped", () => {
    expect(
      segmentParts([
        { type: "reasoning", text: "a  b" },
        { type: "text", text: "a b" },
      ]),
    ).toHaveLength(1);
  });
});

describe("process row and reasoning", () => {
  const phase = { live: false, elapsedMs: 0, failed: 0, blocked: false, stopped: false };
  test.each([
    [{ live: true, elapsedMs: 12_400 }, "Working · 12s"],
    [{ live: true, elapsedMs: 125_000, failed: 2 }, "Working · 2m 05s · 2 failed"],
    [{ live: true, blocked: true, elapsedMs: 9_000 }, "Waiting for approval"],
    [{ failed: 1, stopped: true }, "1 failed"],
    [{ stopped: true }, "Stopped"],
    [{}, ""],
  ])("%o → %s", (given, meta) => {
    expect(processMeta({ ...phase, ...given })).toBe(meta);
  });

  const timed = (startedAt: unknown, endedAt: unknown) => ({ type: "reasoning", text: "t", providerMetadata: { torvanel: { startedAt, endedAt } } });
  test("the thought's seconds round up from the times its stream kept; without them it only says it thought", () => {
    expect(reasoningLabel(false, reasoningMs([timed(1000, 3100)]))).toBe("Thought for 3\u00a0s");
    expect(reasoningLabel(false, reasoningMs([timed(0, 1000), timed(5000, 5500)]))).toBe("Thought for 2\u00a0s");
    expect(reasoningMs([timed(0, 1000), { type: "reasoning", text: "older" }])).toBeNull();
    expect(reasoningMs([timed(3000, 1000)])).toBeNull();
    expect(reasoningLabel(false, null)).toBe("Thought");
    expect(reasoningLabel(true, 4000)).toBe("Thinking");
  });
});

describe("dividers and dialogs", () => {
  test.each([
    [{ inputTokens: 1_200_000, outputTokens: 3400 }, "1.2M in · 3.4K out"],
    [{ inputTokens: 999, outputTokens: 0 }, "999 in · 0 out"],
    [{ dropped: 1 }, "1 older result elided"],
    [{ dropped: 4 }, "4 older results elided"],
  ])("compaction %#", (n, out) => expect(compactionText(n)).toBe(out));
  test.each([
    [{ id: "m", role: "user", parts: [{ type: "text", text: "Fix the login" }] }, 3, "Removes “Fix the login” and 3 later messages."],
    [{ id: "m", role: "user", parts: [{ type: "text", text: "x".repeat(70) }] }, 1, `Removes “${"x".repeat(60)}” and 1 later message.`],
    [{ id: "m", role: "user", parts: [{ type: "file", url: "u" }] }, 0, "Removes “image attachment”."],
    [{ id: "m", role: "user", parts: [] }, 0, "Removes “this message”."],
  ])("restore %#", (m, later, out) => expect(restoreText(m as never, later)).toBe(out));
  test("window start and step cap", () => {
    expect([windowStart(undefined, 120), windowStart(30, 120), windowStart(90, 120), windowStart(undefined, 10)]).toEqual([70, 30, 70, 0]);
    expect([stepCap(0), stepCap(undefined), stepCap(25)]).toEqual([100, 100, 25]);
  });
  test("user message chips and turn labels", () => {
    const v = userMessageView(
      '<torvanel-command name="review" />\n<selection source="terminal">\na\nb\n</selection>\n\n<file name="src/a.ts" mediaType="text/plain">\nx\n</file>\n\nlook',
    );
    expect(v).toEqual({
      text: "look",
      chips: [
        { kind: "command", label: "/review" },
        { kind: "selection", label: "Terminal selection · 2L" },
        { kind: "file", label: "src/a.ts · 1L" },
      ],
    });
    expect(userMessageView('<file name="src/a.ts" mediaType="t">\nx\n</file>\n\nsee @src/a.ts').chips).toEqual([]);
    expect(turnLabel("<b>hi</b>   there", 0)).toBe("hi there");
    expect(turnLabel("", 2)).toBe("Turn 3");
  });
});

describe("model-change divider", () => {
  const catalogue = (id: string) => (({ "gpt-5": "GPT-5" }) as Record<string, string>)[id];
  test.each([
    ["gpt-5", "GPT-5"],
    ["compat-abc-model", "Custom endpoint"],
    ["openrouter/meta/llama-4", "llama-4"],
    ["qwen3", "qwen3"],
  ])("label of %s", (id, label) => expect(modelLabel(id, catalogue)).toBe(label));

  test("a divider where the model differs from the previous assistant message's, own model before the recorded one", () => {
    const a = (id: string, model?: string) => ({ id, role: "assistant", parts: [], ...(model ? { model } : {}) });
    const u = (id: string) => ({ id, role: "user", parts: [] });
    const recorded: Record<string, string> = { a2: "m1", a3: "m2", a5: "m2" };
    const list = [u("u1"), a("a1", "m1"), u("u2"), a("a2"), u("u3"), a("a3", "m1"), a("a4"), a("a5"), a("a6", "m3")] as never[];
    // a3's own "m1" beats its record; a4 has no model and changes nothing; a5 (m2) follows a3 (m1).
    expect([...modelChanges(list, (id) => recorded[id])]).toEqual([
      [7, "m2"],
      [8, "m3"],
    ]);
  });

  test("worked out from any shown start, dividers and turn keys are the whole pass's from there", () => {
    const a = (id: string, model?: string) => ({ id, role: "assistant", parts: [], ...(model ? { model } : {}) });
    const u = (id: string) => ({ id, role: "user", parts: [] });
    const recorded: Record<string, string> = { a4: "m2" };
    const rec = (id: string) => recorded[id];
    const list = [a("a0"), u("u1"), a("a1", "m1"), a("a2"), u("u2"), a("a3"), a("a4"), u("u3"), a("a5", "m1"), a("a6", "m1")] as never[];
    const all = [...modelChanges(list, rec)];
    const keys = turnKeys(list);
    for (let from = 0; from <= list.length; from++) {
      expect([...modelChanges(list, rec, from, modelBefore(list, from, rec))]).toEqual(all.filter(([i]) => i >= from));
      expect(turnKeys(list, from)).toEqual(keys.slice(from));
    }
    expect(all).toEqual([
      [6, "m2"],
      [8, "m1"],
    ]);
  });
});

describe("following the end of the list", () => {
  test.each([
    // following, px from the end, moved up → still following
    [true, 0, false, true],
    [true, 4000, false, true], // the reply grew past the scroll to its end
    [true, 4000, true, false], // the user scrolled up
    [true, 40, true, true], // up, but still at the end
    [false, 4000, false, false], // scrolled down, not yet at the end
    [false, 10, false, true],
  ])("following %s, %i px from the end, moved up %s", (following, fromEnd, up, want) => expect(followsAfterScroll(following, fromEnd, up)).toBe(want));
});

describe("turn navigation over thousands of turns", () => {
  test.each([
    // count, scrollTop, height → bars drawn [first, end)
    [3, 0, 600, [0, 3]],
    [5000, 0, 540, [0, 64]],
    [5000, 9000, 540, [996, 1064]],
    [5000, 44_460, 540, [4936, 5000]],
    [5000, 0, 0, [0, 4]],
  ])("%i bars, the nav at %i and %i px tall", (count, top, height, want) => expect(barWindow(count, top, height)).toEqual(want));

  test.each([
    // bar, scrollTop, height → the nav's offset
    [10, 0, 540, 0],
    [59, 0, 540, 0],
    [60, 0, 540, 270],
    [4999, 0, 540, 44_721],
    [3, 900, 540, 0],
  ])("bar %i from %i in %i px", (bar, top, height, want) => expect(barInView(bar, top, height)).toBe(want));
});

describe("reply duration", () => {
  test.each([
    [0, "1s"],
    [400, "1s"],
    [12_400, "12s"],
    [59_000, "59s"],
    [60_000, "1m"],
    [65_000, "1m 5s"],
    [3_600_000, "1h"],
    [3_605_000, "1h 5s"],
    [3_725_000, "1h 2m 5s"],
  ])("%i ms → %s", (ms, text) => expect(replyDuration(ms)).toBe(text));
  test.each([
    [1000, 1100, 5000, 300],
    [1000, 4000, 5000, 3000],
    [1000, null, 1050, 200],
    [1000, null, 2000, 1000],
  ])("started %i, ended %s, now %i → %i ms", (start, end, nowMs, out) => expect(measuredDuration(start, end, nowMs)).toBe(out));
});

describe("row heights before measuring", () => {
  const msg = (role: string, parts: unknown[]) => ({ id: "m", role, parts }) as never;
  test("grow with wrapped lines and tool rows, never past the cap", () => {
    const short = estimateRowHeight(msg("assistant", [{ type: "text", text: "Hi" }]));
    const wrapped = estimateRowHeight(msg("assistant", [{ type: "text", text: "x".repeat(900) }]));
    const lines = estimateRowHeight(msg("assistant", [{ type: "text", text: "a\nb\nc\nd" }]));
    const tools = estimateRowHeight(
      msg("assistant", [
        { type: "text", text: "Hi" },
        { type: "tool-grep", toolCallId: "c" },
      ]),
    );
    expect(wrapped - short).toBe(9 * 22);
    expect(lines - short).toBe(3 * 22);
    expect(tools - short).toBe(36);
    expect(estimateRowHeight(msg("user", [{ type: "text", text: "Hi" }]))).toBeLessThan(short);
    expect(estimateRowHeight(msg("assistant", [{ type: "text", text: "x\n".repeat(10_000) }]))).toBe(20_000);
  });
});
