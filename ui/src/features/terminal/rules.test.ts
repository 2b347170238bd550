import { describe, expect, test } from "vitest";

import { aggregateAgentState } from "./agentPhases";
import { DORMANT_NOTICE, DormantRing } from "./dormantRing";
import { ECHO_MAX_BYTES, ECHO_WINDOW_MS, paintNow, paintsAtOnce } from "./echoPaint";
import { commandText, osc52Text, osc7Folder, programOf, titleOf } from "./marks";
import { chooseSlot, stealScore, type PaneFacts, type SlotFacts } from "./slots";
import { BracketedPasteTracker, commandWrite, droppedPathsWrite, pasteWrite, stripControls } from "./terminalWrite";

const enc = new TextEncoder();
const dec = new TextDecoder();

describe("the dormant ring", () => {
  test("1.5 MiB pushed: the notice once, output resumes after the first LF, at most 1 MiB held", () => {
    const ring = new DormantRing();
    // Lines of 100 bytes, numbered, pushed in chunks that do not line up with the blocks.
    const line = (i: number) => `${String(i).padStart(8, "0")}${"x".repeat(91)}\n`;
    const text = Array.from({ length: (1536 * 1024) / 100 }, (_, i) => line(i)).join("");
    const all = enc.encode(text);
    for (let at = 0; at < all.length; at += 7000) ring.push(all.subarray(at, at + 7000));
    expect(ring.total).toBeLessThanOrEqual(1024 * 1024);
    expect(ring.overflowed).toBe(true);
    const parts: string[] = [];
    ring.drain((d) => parts.push(typeof d === "string" ? d : dec.decode(d)));
    const out = parts.join("");
    expect(out.startsWith(DORMANT_NOTICE)).toBe(true);
    expect(out.split("[torvanel: some output was dropped while this tab was hidden]")).toHaveLength(2);
    const rest = out.slice(DORMANT_NOTICE.length);
    expect(rest).toMatch(/^\d{8}x{91}\n/); // a whole line
    expect(text.endsWith(rest)).toBe(true); // the newest output, unbroken
    expect(ring.total).toBe(0);
    // Small output replays exactly, without a notice.
    ring.push(enc.encode("ab"));
    ring.push(enc.encode("c"));
    const small: string[] = [];
    ring.drain((d) => small.push(typeof d === "string" ? d : dec.decode(d)));
    expect(small.join("")).toBe("abc");
  });
});

describe("painting an echo at once", () => {
  test.each([
    ["a key's echo right after it", 1, 0.4, true],
    ["a prompt redrawn after Enter", 900, 30, true],
    ["the largest echo at the window's end", ECHO_MAX_BYTES, ECHO_WINDOW_MS, true],
    ["a flood's chunk right after Enter", ECHO_MAX_BYTES + 1, 1, false],
    ["small output long after any input", 10, ECHO_WINDOW_MS + 1, false],
    ["output of a pane that never had input", 10, Infinity, false],
    ["an empty write", 0, 1, false],
  ])("%s", (_, bytes, since, expected) => {
    expect(paintsAtOnce(bytes, since)).toBe(expected);
  });

  test("rows waiting for the frame render now, once, and the frame is given up; none waiting: nothing", () => {
    const cancelled: number[] = [];
    const calls: string[] = [];
    const debouncer = {
      _animationFrame: 7 as number | undefined,
      _innerRefresh() {
        calls.push(`render ${String(this._animationFrame)}`);
        this._animationFrame = undefined;
      },
    };
    const term = { _core: { _renderService: { _renderDebouncer: debouncer } } } as unknown as Parameters<typeof paintNow>[0];
    const saved = globalThis.window;
    globalThis.window = { cancelAnimationFrame: (id: number) => cancelled.push(id) } as unknown as typeof globalThis.window;
    try {
      paintNow(term);
      paintNow(term);
      // A view without the renderer (not opened yet) is left alone.
      paintNow({} as Parameters<typeof paintNow>[0]);
    } finally {
      globalThis.window = saved;
    }
    expect(cancelled).toEqual([7]);
    expect(calls).toEqual(["render 7"]);
  });
});

describe("choosing a slot", () => {
  const pane = (over: Partial<PaneFacts> = {}): PaneFacts => ({ visible: false, altScreen: false, busy: false, blocks: false, focused: false, ...over });
  const slot = (index: number, current: string | null, retained: string | null, lastUsedAt: number): SlotFacts => ({
    index,
    currentLeafId: current,
    retainedLeafId: retained,
    lastUsedAt,
  });
  const five = (panes: Record<string, PaneFacts>) => (id: string) => panes[id];
  const full = [slot(0, "a", "a", 10), slot(1, "b", "b", 5), slot(2, "c", "c", 1), slot(3, "d", "d", 2), slot(4, "e", "e", 3)];

  test.each([
    ["a free slot that retains the pane", [slot(0, null, "x", 1), slot(1, null, "p", 2), slot(2, null, null, 0)], {}, { kind: "retained", index: 1 }],
    ["else a free empty slot", [slot(0, null, "x", 1), slot(1, null, null, 2)], {}, { kind: "free", index: 1 }],
    ["else a new one below five", [slot(0, "x", "x", 1), slot(1, null, "y", 2)].slice(0, 1), {}, { kind: "new" }],
    ["else the oldest free slot", [...full.slice(0, 3), slot(3, null, "y", 7), slot(4, null, "z", 4)], {}, { kind: "oldest-free", index: 4 }],
    ["else the pane's own slot", full.map((s, i) => (i === 2 ? slot(2, "p", "p", 1) : s)), {}, { kind: "own", index: 2 }],
    [
      "else steal the lowest score; busy, alternate-screen and visible panes are never stolen",
      full,
      { a: pane({ focused: true }), b: pane({ blocks: true }), c: pane({ busy: true }), d: pane({ altScreen: true }), e: pane({ visible: true }) },
      { kind: "steal", index: 0 },
    ],
    [
      "nothing stealable: no view",
      full,
      { a: pane({ visible: true }), b: pane({ busy: true }), c: pane({ busy: true }), d: pane({ altScreen: true }), e: pane({ visible: true }) },
      { kind: "none" },
    ],
  ] as Array<[string, SlotFacts[], Record<string, PaneFacts>, unknown]>)("%s", (_what, slots, panes, choice) => {
    const lookup = five(Object.fromEntries(["a", "b", "c", "d", "e"].map((id) => [id, panes[id] ?? pane()])));
    expect(chooseSlot("p", slots, lookup)).toEqual(choice);
  });

  test("score: visible 1000, alternate 100, busy 80, blocks 50, focused 10, then age", () => {
    expect(stealScore(pane({ visible: true, altScreen: true, busy: true, blocks: true, focused: true }), 0)).toBe(1240);
    expect(stealScore(pane(), 2e12)).toBe(2);
    expect(stealScore(pane({ focused: true }), 0)).toBeGreaterThan(stealScore(pane(), 5e12));
  });
});

describe("OSC 52", () => {
  const b64 = (s: string) => Buffer.from(s, "utf8").toString("base64");
  test.each([
    ["a query", "c;?", null],
    ["an empty payload", "c;", null],
    ["no separator", "c", null],
    ["invalid UTF-8", `c;${Buffer.from([0xff, 0xfe]).toString("base64")}`, null],
    ["not base64", "c;@@@@", null],
    ["the primary selection only", `p;${b64("hi")}`, null],
    ["over 1 MiB decoded", `c;${Buffer.alloc(1024 * 1024 + 3, 97).toString("base64")}`, null],
    ["the clipboard", `c;${b64("héllo")}`, "héllo"],
    ["an empty selector counts as the clipboard", `;${b64("x y")}`, "x y"],
    ["several selectors with c, whitespace inside the data", `pc;${b64("abcdef").replace(/(.{4})/, "$1\n ")}`, "abcdef"],
    ["exactly 1 MiB", `c;${Buffer.alloc(1024 * 1024, 98).toString("base64")}`, "b".repeat(1024 * 1024)],
  ])("%s", (_what, payload, text) => {
    expect(osc52Text(payload)).toBe(text);
  });
});

describe("OSC 7", () => {
  test.each([
    ["no host", "file:///home/u/src", "/home/u/src"],
    ["localhost", "file://localhost/tmp", "/tmp"],
    ["this machine", "file://devbox/srv/a", "/srv/a"],
    ["this machine, in upper case", "file://DEVBOX/srv", "/srv"],
    ["this machine with its domain", "file://devbox.lan/srv", "/srv"],
    ["another machine (ssh)", "file://prod-db/etc", null],
    ["percent-encoding", "file:///home/u/My%20Files/%C3%A9t%C3%A9", "/home/u/My Files/été"],
    ["a drive letter loses its slash", "file:///C:/Users/x", "C:/Users/x"],
    ["not a file URL", "http://devbox/x", null],
    ["a broken escape", "file:///a%E0%A4%A", null],
  ])("%s", (_what, payload, folder) => {
    expect(osc7Folder(payload, "devbox")).toBe(folder);
  });
  test("without a known host name only empty and localhost count", () => {
    expect(osc7Folder("file://devbox/x", null)).toBeNull();
    expect(osc7Folder("file:///x", null)).toBe("/x");
  });
});

describe("the terminal-write helper", () => {
  test("strips C0 controls and DEL but keeps TAB and LF", () => {
    expect(stripControls("a\tb\nc\x1b[201~\r\x00\x07\x7fd")).toBe("a\tb\nc[201~d");
  });
  test.each([
    ["one line", "ls -la", false, "ls -la\r"],
    ["a carriage return inside does not run early", "ls\rrm -rf x", false, "lsrm -rf x\r"],
    ["several lines in bracketed paste", "a\nb", true, "\x1b[200~a\nb\x1b[201~\r"],
    ["an end marker inside cannot close the paste", "a\n\x1b[201~\rtouch pwned", true, "\x1b[200~a\n[201~touch pwned\x1b[201~\r"],
  ])("command: %s", (_what, text, bracketed, data) => {
    expect(commandWrite(text, bracketed)).toEqual({ ok: true, data });
  });
  test("paste never adds CR, and refuses several lines without bracketed paste", () => {
    expect(pasteWrite("echo hi", false)).toEqual({ ok: true, data: "echo hi" });
    expect(pasteWrite("a\nb", true)).toEqual({ ok: true, data: "\x1b[200~a\nb\x1b[201~" });
    expect(pasteWrite("a\nb", false).ok).toBe(false);
  });
  test("dropped paths are single-quoted; a control character refuses the drop", () => {
    expect(droppedPathsWrite(["a b", "it's", "x$(id)"])).toEqual({ ok: true, data: `'a b' 'it'\\''s' 'x$(id)' ` });
    expect(droppedPathsWrite(["ok", "bad\x03name"]).ok).toBe(false);
  });
  test("the bracketed-paste tracker follows the shell's mode, also across chunks", () => {
    const t = new BracketedPasteTracker();
    t.feed(enc.encode("prompt\x1b[?20"));
    expect(t.enabled).toBe(false);
    t.feed(enc.encode("04h$ "));
    expect(t.enabled).toBe(true);
    t.feed(enc.encode("out\x1b[?2004l"));
    expect(t.enabled).toBe(false);
  });
});

describe("agent state of a tab", () => {
  test.each([
    [{ 1: "working", 2: "attention" }, [1, 2], { state: "attention" }],
    [{ 1: "finished", 2: "working" }, [1, 2], { state: "working", agent: "codex" }],
    [{ 1: "finished", 2: "idle" }, [1, 2], { state: "finished" }],
    [{ 1: "idle" }, [1, 3], null],
  ] as const)("%j over %j", (phases, ids, result) => {
    expect(aggregateAgentState(phases as never, { 2: "codex" }, ids)).toEqual(result);
  });
});

describe("what names a terminal", () => {
  test.each([
    ["sleep 300", "sleep"],
    ["  vim notes.md", "vim"],
    ["FOO=1 BAR=x make -j4", "make"],
    ["sudo apt-get update", "apt-get"],
    ["env -i /usr/bin/python3 run.py", "python3"],
    ["./scripts/build.sh --fast", "build.sh"],
    ["'quoted prog' arg", "quoted"],
    ["htop; echo done", "htop"],
    ["", null],
    ["   ", null],
  ])("the program of %j is %j", (line, program) => {
    expect(programOf(line)).toBe(program);
  });

  test.each([
    ["build watcher", "build watcher"],
    ["  spaced  ", "spaced"],
    ["bell\u0007in\u001b[1mside", "bellin[1mside"],
    ["", null],
    [" \t", null],
    ["x".repeat(300), "x".repeat(120)],
  ])("the title sequence %j sets %j", (payload, title) => {
    expect(titleOf(payload)).toBe(title);
  });

  test("the command line runs from the prompt's end through the rows it wrapped onto, not a continued line", () => {
    const rows = [
      { text: "user@host:~$ make all-of-the-", wrapped: false },
      { text: "targets", wrapped: true },
      { text: "> second line", wrapped: false },
    ];
    expect(commandText(rows, "user@host:~$ ".length)).toBe("make all-of-the-targets");
    expect(commandText([], 4)).toBe("");
  });
});
