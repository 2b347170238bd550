import { Terminal, type IMarker } from "@xterm/headless";
import { describe, expect, test } from "vitest";

import { CommandBlockModel, type BlockMode, type BlockSeam, type BlockTerm, type DecorationRequest } from "./blockModel";

const ROW = 20;

// A headless terminal with the view's part recorded: decorations, the selection, frames run
// at once, rows drawn 20 px high 10 px below the terminal's top.
// Without `ruler` the view has no overview ruler and draws no ruler marks, as the app's.
function setUp(o: { rows?: number; scrollback?: number; ruler?: boolean } = {}) {
  const rows = o.rows ?? 10;
  const term = new Terminal({ cols: 40, rows, scrollback: o.scrollback ?? 1000, allowProposedApi: true });
  const decorations: Array<DecorationRequest & { marker: IMarker; disposed: boolean }> = [];
  const selection: { lines: [number, number] | null } = { lines: null };
  const seam: BlockSeam = {
    decorate(request) {
      if (request.rulerColour && o.ruler === false) return null;
      const buffer = term.buffer.active;
      const marker = term.registerMarker(request.line - (buffer.baseY + buffer.cursorY))!;
      const d = { ...request, marker, disposed: false };
      decorations.push(d);
      return {
        dispose() {
          d.disposed = true;
          marker.dispose();
        },
      };
    },
    selectLines: (start, end) => void (selection.lines = [start, end]),
    clearSelection: () => void (selection.lines = null),
    hasSelection: () => selection.lines !== null,
    geometry: () => ({ screenTop: 110, screenHeight: rows * ROW, termTop: 100 }),
    onRender: () => ({ dispose() {} }),
    frame: (fn) => fn(),
  };
  const shell = { inCommand: false };
  const modes: BlockMode[] = [];
  const folders: string[] = [];
  let clock = 1000;
  const model = new CommandBlockModel(term as unknown as BlockTerm, seam, {
    shell,
    folderOf: (p) => p.replace(/^file:\/\/[^/]*/, ""),
    onCwd: (f) => folders.push(f),
    onMode: (m) => modes.push(m),
    now: () => (clock += 100),
  });
  const write = (data: string) => new Promise<void>((resolve) => term.write(data, resolve));
  const mark = (payload: string) => `\x1b]133;${payload}\x07`;
  // One command as a shell in block mode prints it: the C mark, its output, the D mark and
  // the two blank lines of the next prompt.
  const command = (cmd: string, output: string[], exit: string | null = "0") =>
    write(mark(`C;${cmd}`) + output.map((l) => `${l}\r\n`).join("") + (exit === null ? "" : `${mark(`D;${exit}`)}\r\n\r\n`));
  return { term, model, decorations, selection, shell, modes, folders, write, mark, command };
}

describe("command blocks from OSC 133", () => {
  test("C, C, D: the first block ends without an exit code and counts as ok; the second ends with its code", async () => {
    const t = setUp();
    await t.command("sleep 1", ["one"], null);
    await t.command("false", ["two"], "1");
    const blocks = t.model.getBlocks();
    expect(blocks.map((b) => [b.id, b.command, b.exitCode])).toEqual([
      ["b1", "sleep 1", null],
      ["b2", "false", 1],
    ]);
    expect(t.decorations.map((d) => d.rulerColour)).toEqual(["#34d399", "#f87171"]);
    expect(t.model.readById("b2")).toEqual({ command: "false", cwd: null, exitCode: 1, output: "two" });
    expect(t.model.visibleBlocks().blocks.map((b) => b.ok)).toEqual([true, false]);
  });

  test.each([
    ["abc", null, "#34d399"],
    ["", null, "#34d399"],
    ["0", 0, "#34d399"],
    ["2", 2, "#f87171"],
    ["130", 130, "#f87171"],
  ])("D;%s gives exit code %s and the ruler %s", async (param, code, colour) => {
    const t = setUp();
    await t.command("x", ["out"], param);
    expect(t.model.getBlocks()[0].exitCode).toBe(code);
    expect(t.decorations[0]).toMatchObject({ rulerColour: colour, width: 1 });
  });

  test("the command text keeps its own semicolons; phases and modes follow the marks", async () => {
    const t = setUp();
    await t.write(t.mark("A") + "$ " + t.mark("B"));
    expect(t.shell.inCommand).toBe(true);
    expect(t.model.modeNow).toBe("prompt");
    await t.write(t.mark("C;a; b"));
    expect(t.model.modeNow).toBe("running");
    await t.write(t.mark("D;0"));
    expect(t.shell.inCommand).toBe(false);
    expect(t.modes).toEqual(["running", "prompt"]);
    expect(t.model.getBlocks()[0].command).toBe("a; b");
  });

  test("1,001 blocks keep 1,000; the oldest one's markers and decoration are disposed", async () => {
    const t = setUp({ scrollback: 5000 });
    let data = "";
    for (let i = 0; i < 1001; i++) data += `${t.mark(`C;c${i}`)}o${i}\r\n${t.mark("D;0")}`;
    await t.write(data);
    const blocks = t.model.getBlocks();
    expect(blocks).toHaveLength(1000);
    expect(blocks[0].command).toBe("c1");
    expect(t.decorations[0].disposed).toBe(true);
    expect(t.decorations[0].marker.isDisposed).toBe(true);
    expect(t.decorations[1].disposed).toBe(false);
  });

  test("a change of width that rewraps the output keeps each block's last line; a block trimmed away leaves no marker", async () => {
    const t = setUp({ rows: 5, scrollback: 100 });
    const long = "x".repeat(70);
    await t.command("wide", [long, "short", long]);
    await t.command("next", ["n"]);
    const read = () => t.model.getBlocks().map((b) => [b.command, b.endLine - b.startLine]);
    // 40 columns: each long line takes two rows.
    expect(read()).toEqual([
      ["wide", 5],
      ["next", 1],
    ]);
    t.term.resize(80, 5);
    expect(read()).toEqual([
      ["wide", 3],
      ["next", 1],
    ]);
    expect(t.model.readById("b1")?.output).toBe(`${long}\nshort\n${long}`);
    t.term.resize(30, 5);
    expect(read()).toEqual([
      ["wide", 7],
      ["next", 1],
    ]);
    expect(t.model.readById("b2")?.output).toBe("n");
    await t.write("filler\r\n".repeat(120));
    await t.command("last", ["z"]);
    expect(t.model.getBlocks().map((b) => b.command)).toEqual(["last"]);
    // The trimmed blocks' ruler marks went with them: what is left is the last block's mark
    // and the one marker that places every block.
    expect(t.decorations.filter((d) => !d.disposed).map((d) => d.marker.line)).toEqual([t.model.getBlocks()[0].startLine]);
    expect(t.term.markers.filter((m) => !m.isDisposed)).toHaveLength(2);
  });

  test("a block whose first line left the scrollback is gone from the list and from navigation", async () => {
    const t = setUp({ rows: 5, scrollback: 10 });
    await t.command("old", ["a"]);
    await t.command("new", ["b"]);
    await t.write("filler\r\n".repeat(10));
    expect(t.model.getBlocks().map((b) => b.command)).toEqual(["new"]);
    expect(t.model.navigateBlocks(-1)).toBe(true);
    expect(t.model.selectedBlockId()).toBe("b2");
    expect(t.model.navigateBlocks(-1)).toBe(false);
    await t.write("filler\r\n".repeat(12));
    expect(t.model.getBlocks()).toEqual([]);
    expect(t.model.blockAt(0)).toBeNull();
  });

  test("navigation: +1 without a selection does nothing, -1 takes the newest and puts its start 2 lines below the top", async () => {
    const t = setUp({ rows: 5 });
    for (let i = 0; i < 4; i++) await t.command(`c${i}`, ["1", "2", "3"]);
    expect(t.model.navigateBlocks(1)).toBe(false);
    expect(t.selection.lines).toBeNull();
    expect(t.model.navigateBlocks(-1)).toBe(true);
    const newest = t.model.getBlocks()[3];
    expect(t.model.selectedBlockId()).toBe(newest.id);
    expect(t.selection.lines).toEqual([newest.startLine, newest.endLine]);
    t.model.navigateBlocks(-1);
    t.model.navigateBlocks(-1);
    const second = t.model.getBlocks()[1];
    expect(t.model.selectedBlockId()).toBe(second.id);
    expect(t.term.buffer.active.viewportY).toBe(second.startLine - 2);
    expect(t.model.clearBlockSelection()).toBe(true);
    expect(t.model.clearBlockSelection()).toBe(false);
  });

  test("search is case-insensitive, steps by the query's length and stops at 500", async () => {
    const t = setUp({ scrollback: 2000 });
    await t.command("s", ["aaaa", "xAAx"]);
    expect(t.model.searchBlock("b1", "aa")).toEqual([
      { line: 0, col: 0, len: 2 },
      { line: 0, col: 2, len: 2 },
      { line: 1, col: 1, len: 2 },
    ]);
    await t.command(
      "many",
      Array.from({ length: 300 }, () => "x x"),
    );
    expect(t.model.searchBlock("b2", "X")).toHaveLength(500);
    expect(t.model.searchBlock("b2", "")).toEqual([]);
    t.model.revealMatch({ line: 3, col: 1, len: 2 });
    expect(t.decorations.at(-1)).toMatchObject({ className: "bt-match", x: 1, width: 2 });
    expect(t.decorations.at(-1)!.marker.line).toBe(3);
    t.model.clearSearch();
    expect(t.decorations.at(-1)!.disposed).toBe(true);
  });

  test("visible blocks: pixel places from the row height, the sticky one above the view, a live block down to the cursor", async () => {
    const t = setUp({ rows: 10 });
    await t.command("first", ["1", "2", "3", "4", "5", "6", "7", "8"]);
    await t.command("second", ["x"]);
    await t.command("live", ["y", "z"], null);
    const buffer = t.term.buffer.active;
    t.term.scrollToLine(3);
    const view = buffer.viewportY;
    expect(view).toBeGreaterThan(0);
    const [first, second] = t.model.getBlocks();
    const { blocks, sticky } = t.model.visibleBlocks();
    // Rows start 10 px below the terminal's top.
    const top = 10 + (first.startLine - view) * ROW;
    expect(blocks[0]).toMatchObject({ id: first.id, running: false, top, bottom: 10 + (first.endLine - view + 1) * ROW, headerTop: top - 1.9 * ROW });
    expect(sticky?.id).toBe(first.id);
    expect(blocks[1].id).toBe(second.id);
    const live = blocks.at(-1)!;
    expect(live).toMatchObject({ command: "live", running: true, exitCode: null });
    expect(live.bottom).toBe(10 + (buffer.baseY + buffer.cursorY - view + 1) * ROW);
  });

  test("a click selects the block under it, a second click on it clears, a click outside clears", async () => {
    const t = setUp({ rows: 10 });
    await t.command("one", ["a"]);
    await t.command("two", ["b"]);
    const two = t.model.getBlocks()[1];
    const y = 110 + (two.startLine - t.term.buffer.active.viewportY) * ROW + 5;
    expect(t.model.selectBlockAt(y)?.id).toBe(two.id);
    expect(t.selection.lines).toEqual([two.startLine, two.endLine]);
    expect(t.model.selectBlockAt(y)).toBeNull();
    expect(t.selection.lines).toBeNull();
    t.model.selectBlockAt(y);
    expect(t.model.selectBlockAt(110 + 9 * ROW)).toBeNull();
    expect(t.model.selectedBlockId()).toBeNull();
  });

  test("on the alternate screen the list is empty and the mode is alt; OSC 7 inside a command is ignored", async () => {
    const t = setUp();
    await t.write("\x1b]7;file://host/home/u\x07");
    expect(t.model.cwd).toBe("/home/u");
    await t.command("less f", [], null);
    await t.write("\x1b]7;file://host/elsewhere\x07");
    expect(t.folders).toEqual(["/home/u"]);
    await t.write("\x1b[?1049h");
    expect(t.model.modeNow).toBe("alt");
    expect(t.model.visibleBlocks()).toEqual({ blocks: [], sticky: null });
    await t.write("\x1b[?1049l");
    await t.write(t.mark("D;0"));
    expect(t.modes).toEqual(["running", "alt", "running", "prompt"]);
    expect(t.model.getBlocks()[0].cwd).toBe("/home/u");
    expect(t.model.visibleBlocks().blocks).toHaveLength(1);
  });

  test("disposing drops every marker and the handlers", async () => {
    const t = setUp();
    await t.command("a", ["1"]);
    await t.command("b", ["2"], null);
    t.model.dispose();
    expect(t.term.markers.filter((m) => !m.isDisposed)).toHaveLength(0);
    await t.command("c", ["3"]);
    expect(t.model.getBlocks()).toEqual([]);
  });
});

// Where each block starts and ends, checked against markers of xterm's own set at the same
// marks: xterm moves those through every rewrap and trim, which is what the blocks' one
// anchor and their distances must match.
describe("block places through rewraps and trims", () => {
  type Step = { cols: number } | { block: string[] } | { filler: number } | { text: string };
  const long = "x".repeat(70);
  const cases: Array<[string, { rows: number; scrollback: number }, Step[]]> = [
    [
      "wrapped output at 40, 80 and 30 columns",
      { rows: 5, scrollback: 200 },
      [{ block: [long, "short", long] }, { block: ["n"] }, { block: [long, long, long] }, { cols: 80 }, { cols: 30 }, { block: ["after"] }, { cols: 40 }],
    ],
    [
      "a block started after a rewrap, then trimmed through",
      { rows: 5, scrollback: 60 },
      [{ block: [long] }, { cols: 80 }, { block: [long, "b"] }, { cols: 30 }, { filler: 40 }, { block: ["c"] }, { filler: 30 }, { cols: 80 }, { filler: 15 }],
    ],
    [
      "the screen cleared: a newer block starts above an older one",
      { rows: 8, scrollback: 40 },
      [{ block: ["a", "b", "c"] }, { text: "\x1b[H\x1b[2J" }, { block: [long] }, { cols: 80 }, { filler: 30 }, { cols: 30 }, { filler: 30 }],
    ],
  ];

  test.each(cases)("%s", async (_, size, steps) => {
    const t = setUp({ ...size, ruler: false });
    const truth: Array<{ command: string; start: IMarker; end?: IMarker }> = [];
    t.term.parser.registerOscHandler(133, (payload) => {
      if (payload.startsWith("C;")) truth.push({ command: payload.slice(2), start: t.term.registerMarker(0)! });
      else if (payload.startsWith("D")) truth.at(-1)!.end = t.term.registerMarker(0)!;
      return false;
    });
    const expected = () => truth.filter((b) => b.end && !b.start.isDisposed && !b.end.isDisposed).map((b) => [b.command, b.start.line, b.end!.line]);
    let n = 0;
    for (const step of steps) {
      if ("cols" in step) t.term.resize(step.cols, size.rows);
      else if ("filler" in step) await t.write("filler\r\n".repeat(step.filler));
      else if ("text" in step) await t.write(step.text);
      else await t.command(`c${++n}`, step.block);
      expect(
        t.model.getBlocks().map((b) => [b.command, b.startLine, b.endLine]),
        JSON.stringify(step),
      ).toEqual(expected());
    }
  });

  // xterm drops a marker whose row a wider rewrap merges into the row above; a block keeps its
  // place in its unwrapped line.
  test("a block that starts inside a wrapped line keeps to that line through rewraps", async () => {
    const t = setUp({ rows: 5, scrollback: 200, ruler: false });
    await t.write("y".repeat(50));
    await t.command("mid", ["one"]);
    await t.command("next", ["two"]);
    const text = (line: number) => t.term.buffer.active.getLine(line)?.translateToString(true) ?? "";
    for (const cols of [80, 30, 40]) {
      t.term.resize(cols, 5);
      const [mid, next] = t.model.getBlocks();
      expect(text(mid.startLine), `at ${cols}`).toMatch(/one$/);
      expect(text(mid.endLine), `at ${cols}`).toBe("");
      expect(text(next.startLine), `at ${cols}`).toBe("two");
      // The D mark's row, then the next prompt's two blank rows.
      expect(next.startLine, `at ${cols}`).toBe(mid.endLine + 2);
    }
  });

  test("however many blocks, the terminal holds one marker for them all", async () => {
    const t = setUp({ scrollback: 5000, ruler: false });
    let data = "";
    for (let i = 0; i < 1001; i++) data += `${t.mark(`C;c${i}`)}o${i}\r\n${t.mark("D;0")}`;
    await t.write(data);
    expect(t.model.getBlocks()).toHaveLength(1000);
    expect(t.term.markers.filter((m) => !m.isDisposed)).toHaveLength(1);
  });
});
