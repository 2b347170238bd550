// The command blocks of a block-mode pane: the shell marks each prompt and command with
// OSC 133, and every command with its output becomes one block that the pane's overlay draws,
// selects, searches and runs again. Where the blocks are is kept by the rule in
// blockPlaces.ts: one marker for them all, as xterm shifts every marker for each line trimmed
// from the scrollback; a block whose first line left the scrollback is gone. Its last line is
// held as a distance from the first, re-measured in unwrapped lines when a change of width
// rewraps the buffer.
import type { IBuffer, IDisposable, IEvent, IMarker, IParser } from "@xterm/xterm";

import { osc133Kind, osc52Text } from "../marks";
import { BlockPlaces, type Place } from "./blockPlaces";

export const MAX_BLOCKS = 1000;
export const MAX_MATCHES = 500;
const OK_COLOUR = "#34d399";
const FAIL_COLOUR = "#f87171";
const HEADER_ROWS = 1.9;

// What the model reads of a terminal: the core that the headless terminal shares with the
// view, so the model runs on either.
export interface BlockTerm {
  readonly rows: number;
  readonly cols: number;
  readonly buffer: { readonly active: IBuffer; readonly normal: IBuffer };
  readonly parser: IParser;
  registerMarker(cursorYOffset?: number): IMarker | undefined;
  scrollToLine(line: number): void;
  onWriteParsed: IEvent<void>;
  onScroll: IEvent<number>;
  onResize: IEvent<{ cols: number; rows: number }>;
}

// `line` is a line of the buffer; the seam marks it only when it draws something there.
export interface DecorationRequest {
  line: number;
  x?: number;
  width?: number;
  rulerColour?: string;
  className?: string;
}

// What only the view has: decorations, the selection, where the rows are drawn, frames.
export interface BlockSeam {
  decorate(request: DecorationRequest): IDisposable | null;
  selectLines(start: number, end: number): void;
  clearSelection(): void;
  hasSelection(): boolean;
  // Pixels: the rows' element top and height, and the terminal element's top.
  geometry(): { screenTop: number; screenHeight: number; termTop: number } | null;
  onRender(listener: () => void): IDisposable;
  frame(callback: () => void): void;
}

export type BlockMode = "prompt" | "running" | "alt";

export interface BlockMeta {
  id: string;
  command: string;
  cwd: string | null;
  exitCode: number | null;
  startLine: number;
  endLine: number;
  startedAt: number;
  finishedAt: number;
}

export interface VisibleBlock {
  id: string;
  command: string;
  cwd: string | null;
  exitCode: number | null;
  startedAt: number;
  finishedAt: number | null;
  running: boolean;
  ok: boolean;
  top: number;
  bottom: number;
  headerTop: number;
  // The same places measured from the buffer's first line: they stay put while the view
  // scrolls, so what draws them can move them all at once.
  fromStart: { top: number; bottom: number; headerTop: number };
}

export interface BlockMatch {
  line: number;
  col: number;
  len: number;
}

export interface BlockContent {
  command: string;
  cwd: string | null;
  exitCode: number | null;
  output: string;
}

interface Entry {
  id: string;
  command: string;
  cwd: string | null;
  exitCode: number | null;
  startedAt: number;
  finishedAt: number;
  start: Place;
  // The last line as rows below the first, valid while `reflows` has not moved on.
  rows: number;
  rowsAt: number;
  // The same distance in unwrapped lines (line starts after the first), and the row within
  // its unwrapped line: what a rewrap keeps.
  lineStarts: number;
  subRow: number;
  deco: IDisposable | null;
}

interface Live {
  id: string;
  command: string;
  cwd: string | null;
  startedAt: number;
  start: Place;
  usedAlt: boolean;
}

export interface BlockModelOptions {
  // Shared with whoever else reads the shell's state (the engine's OSC 7 rule).
  shell: { inCommand: boolean };
  cwd?: string | null;
  folderOf(payload: string): string | null;
  onCwd?(folder: string): void;
  onMode?(mode: BlockMode): void;
  onViewport?(): void;
  onClipboard?(text: string): void;
  now?(): number;
}

export const parseExitCode = (text: string): number | null => (/^\s*-?\d+\s*$/.test(text) ? Number.parseInt(text, 10) : null);

export class CommandBlockModel {
  private entries: Entry[] = [];
  private live: Live | null = null;
  private idSeq = 0;
  private selectedId: string | null = null;
  private searchDeco: IDisposable | null = null;
  private readonly places: BlockPlaces;
  private mode = { phase: "prompt" as "prompt" | "running", altScreen: false };
  private lastMode: BlockMode = "prompt";
  private viewportQueued = false;
  private disposed = false;
  private reflows = 0;
  private cols: number;
  private readonly disposers: IDisposable[] = [];
  cwd: string | null;

  constructor(
    private readonly term: BlockTerm,
    private readonly seam: BlockSeam,
    private readonly o: BlockModelOptions,
  ) {
    this.cwd = o.cwd ?? null;
    this.cols = term.cols;
    this.places = new BlockPlaces(term);
    this.mode.altScreen = term.buffer.active.type === "alternate";
    this.lastMode = this.reportedMode();
    const parser = term.parser;
    this.disposers.push(
      parser.registerOscHandler(133, (payload) => {
        this.onMark(payload);
        return false;
      }),
      parser.registerOscHandler(7, (payload) => {
        this.onFolder(payload);
        return false;
      }),
      parser.registerOscHandler(52, (payload) => {
        const text = osc52Text(payload);
        if (text !== null) this.o.onClipboard?.(text);
        return true;
      }),
      term.onWriteParsed(() => this.checkAltScreen()),
      term.onScroll(() => this.scheduleViewport()),
      term.onResize(({ cols }) => {
        if (cols === this.cols) return;
        this.cols = cols;
        this.reflows++;
        this.places.rewrapped();
        this.scheduleViewport();
      }),
      seam.onRender(() => this.scheduleViewport()),
    );
  }

  get modeNow(): BlockMode {
    return this.lastMode;
  }

  private now() {
    return this.o.now?.() ?? Date.now();
  }

  private reportedMode(): BlockMode {
    return this.mode.altScreen ? "alt" : this.mode.phase;
  }

  private reportMode() {
    const mode = this.reportedMode();
    if (mode === this.lastMode) return;
    this.lastMode = mode;
    this.o.onMode?.(mode);
  }

  private onMark(payload: string) {
    const kind = osc133Kind(payload);
    const params = payload[1] === ";" ? payload.slice(2) : "";
    if (kind === "A") {
      this.o.shell.inCommand = false;
      this.mode.phase = "prompt";
    } else if (kind === "B") this.o.shell.inCommand = true;
    else if (kind === "C") {
      this.o.shell.inCommand = true;
      this.mode.phase = "running";
      this.startBlock(params);
    } else if (kind === "D") {
      this.o.shell.inCommand = false;
      this.finishBlock(params);
      this.mode.phase = "prompt";
    }
    this.reportMode();
  }

  private onFolder(payload: string) {
    if (this.o.shell.inCommand) return;
    const folder = this.o.folderOf(payload);
    if (folder === null) return;
    this.cwd = folder;
    this.o.onCwd?.(folder);
  }

  private checkAltScreen() {
    const alt = this.term.buffer.active.type === "alternate";
    if (alt === this.mode.altScreen) return;
    this.mode.altScreen = alt;
    if (alt && this.live) this.live.usedAlt = true;
    this.reportMode();
    this.scheduleViewport();
  }

  // The overlay reads the visible blocks again in the next frame.
  requestViewport() {
    this.scheduleViewport();
  }

  private scheduleViewport() {
    if (this.viewportQueued || this.disposed) return;
    this.viewportQueued = true;
    this.seam.frame(() => {
      this.viewportQueued = false;
      if (!this.disposed) this.o.onViewport?.();
    });
  }

  private startBlock(command: string) {
    if (this.live) this.finishBlock("");
    // Blocks are lines of the normal buffer; a mark drawn on the alternate screen starts none.
    if (this.term.buffer.active.type === "alternate") return;
    const { place, lost } = this.places.add();
    // Every block above the buffer's top went with the lines that held the places' anchor.
    if (lost) this.entries.splice(0).forEach((e) => this.disposeEntry(e));
    if (!place) return;
    this.live = { id: `b${++this.idSeq}`, command, cwd: this.cwd, startedAt: this.now(), start: place, usedAlt: false };
    this.scheduleViewport();
  }

  private finishBlock(exitText: string) {
    const live = this.live;
    if (!live) return;
    this.live = null;
    const exitCode = parseExitCode(exitText);
    const start = this.places.line(live.start);
    if (start === null) {
      this.places.remove(live.start);
      return;
    }
    const buffer = this.term.buffer.normal;
    const end = Math.max(start, buffer.baseY + buffer.cursorY);
    const { lineStarts, subRow } = this.measure(start, end);
    let deco: IDisposable | null = null;
    try {
      deco = this.seam.decorate({ line: start, width: 1, rulerColour: exitCode === null || exitCode === 0 ? OK_COLOUR : FAIL_COLOUR });
    } catch {
      deco = null;
    }
    this.entries.push({ ...live, exitCode, finishedAt: this.now(), rows: end - start, rowsAt: this.reflows, lineStarts, subRow, deco });
    // Blocks whose first line left the scrollback go, with the oldest beyond the cap.
    let drop = 0;
    while (drop < this.entries.length && (this.entries.length - drop > MAX_BLOCKS || this.places.line(this.entries[drop].start) === null)) drop++;
    this.entries.splice(0, drop).forEach((e) => this.disposeEntry(e));
    this.scheduleViewport();
  }

  // Unwrapped lines starting in (start, end], and the row of `end` within its own.
  private measure(start: number, end: number): { lineStarts: number; subRow: number } {
    const buffer = this.term.buffer.normal;
    let lineStarts = 0;
    let subRow = 0;
    for (let line = start + 1; line <= end; line++) {
      if (buffer.getLine(line)?.isWrapped) subRow++;
      else {
        lineStarts++;
        subRow = 0;
      }
    }
    return { lineStarts, subRow };
  }

  // The row `lineStarts` unwrapped lines below `start` (and `subRow` rows into that line, as
  // far as it reaches), after a rewrap.
  private rowsAfterRewrap(start: number, e: Entry): number {
    const buffer = this.term.buffer.normal;
    const last = buffer.length - 1;
    let line = start;
    for (let seen = 0; seen < e.lineStarts && line < last;) {
      line++;
      if (!buffer.getLine(line)?.isWrapped) seen++;
    }
    for (let sub = 0; sub < e.subRow && line < last && buffer.getLine(line + 1)?.isWrapped; sub++) line++;
    return line - start;
  }

  private endLine(e: Entry, start: number): number {
    if (e.rowsAt !== this.reflows) {
      e.rows = this.rowsAfterRewrap(start, e);
      e.rowsAt = this.reflows;
    }
    return start + e.rows;
  }

  private range(e: Entry): { start: number; end: number } | null {
    const start = this.places.line(e.start);
    return start === null ? null : { start, end: this.endLine(e, start) };
  }

  private meta(e: Entry): BlockMeta | null {
    const r = this.range(e);
    if (!r) return null;
    return {
      id: e.id,
      command: e.command,
      cwd: e.cwd,
      exitCode: e.exitCode,
      startLine: r.start,
      endLine: r.end,
      startedAt: e.startedAt,
      finishedAt: e.finishedAt,
    };
  }

  getBlocks(): BlockMeta[] {
    return this.entries.map((e) => this.meta(e)).filter((m): m is BlockMeta => m !== null);
  }

  blockAt(line: number): BlockMeta | null {
    for (let i = this.entries.length - 1; i >= 0; i--) {
      const m = this.meta(this.entries[i]);
      if (m && m.startLine <= line && line <= m.endLine) return m;
    }
    return null;
  }

  private lineText(line: number): string {
    return this.term.buffer.active.getLine(line)?.translateToString(true) ?? "";
  }

  read(meta: BlockMeta): BlockContent {
    const last = Math.min(meta.endLine, this.term.buffer.active.length - 1);
    const lines: string[] = [];
    for (let i = meta.startLine; i <= last; i++) lines.push(this.lineText(i).replace(/\s+$/, ""));
    while (lines.length && lines[lines.length - 1] === "") lines.pop();
    return { command: meta.command, cwd: meta.cwd, exitCode: meta.exitCode, output: lines.join("\n") };
  }

  readById(id: string): BlockContent | null {
    const e = this.entries.find((x) => x.id === id);
    const m = e && this.meta(e);
    return m ? this.read(m) : null;
  }

  searchBlock(id: string, query: string): BlockMatch[] {
    const e = this.entries.find((x) => x.id === id);
    const m = e && this.meta(e);
    if (!m || !query) return [];
    const needle = query.toLowerCase();
    const step = Math.max(1, query.length);
    const matches: BlockMatch[] = [];
    const last = Math.min(m.endLine, this.term.buffer.active.length - 1);
    for (let line = m.startLine; line <= last; line++) {
      const text = this.lineText(line).toLowerCase();
      for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + step)) {
        matches.push({ line, col: at, len: query.length });
        if (matches.length >= MAX_MATCHES) return matches;
      }
    }
    return matches;
  }

  revealMatch(match: BlockMatch) {
    this.clearSearch();
    this.term.scrollToLine(Math.max(0, match.line - Math.floor(this.term.rows / 2)));
    try {
      this.searchDeco = this.seam.decorate({ line: match.line, x: match.col, width: match.len, className: "bt-match" });
    } catch {
      // A match that cannot be marked is still scrolled to.
    }
  }

  clearSearch() {
    this.searchDeco?.dispose();
    this.searchDeco = null;
  }

  commandLines(): number[] {
    return this.getBlocks().map((b) => b.startLine);
  }

  hasAnyBlock(): boolean {
    return this.live !== null || this.entries.length > 0;
  }

  visibleBlocks(): { blocks: VisibleBlock[]; sticky: VisibleBlock | null } {
    const none = { blocks: [], sticky: null };
    if (this.mode.altScreen) return none;
    const g = this.seam.geometry();
    const rows = this.term.rows;
    if (!g || !rows) return none;
    const rowHeight = g.screenHeight / rows;
    const offset = g.screenTop - g.termTop;
    const viewportY = this.term.buffer.active.viewportY;
    const bottomLine = viewportY + rows;
    const placeFrom = (first: number, start: number, end: number) => {
      const top = offset + (start - first) * rowHeight;
      return { top, bottom: offset + (end - first + 1) * rowHeight, headerTop: top - HEADER_ROWS * rowHeight };
    };
    const place = (start: number, end: number) => ({ ...placeFrom(viewportY, start, end), fromStart: placeFrom(0, start, end) });
    const blocks: VisibleBlock[] = [];
    let sticky: VisibleBlock | null = null;
    // End lines only grow along the list (a block gone from the scrollback counts as above
    // it), so the first block in view is found by halving.
    let lo = 0;
    let hi = this.entries.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const end = this.range(this.entries[mid])?.end ?? -1;
      if (end < viewportY) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < this.entries.length; i++) {
      const e = this.entries[i];
      const r = this.range(e);
      if (!r) continue;
      if (r.start > bottomLine) break;
      if (r.end < viewportY) continue;
      const block: VisibleBlock = {
        id: e.id,
        command: e.command,
        cwd: e.cwd,
        exitCode: e.exitCode,
        startedAt: e.startedAt,
        finishedAt: e.finishedAt,
        running: false,
        ok: e.exitCode === null || e.exitCode === 0,
        ...place(r.start, r.end),
      };
      blocks.push(block);
      if (r.start < viewportY) sticky = block;
    }
    const live = this.live;
    const liveStart = live && this.places.line(live.start);
    if (live && liveStart !== null) {
      const start = liveStart;
      const buffer = this.term.buffer.active;
      const end = Math.max(start, buffer.baseY + buffer.cursorY);
      if (start <= bottomLine && end >= viewportY) {
        const block: VisibleBlock = {
          id: live.id,
          command: live.command,
          cwd: live.cwd,
          exitCode: null,
          startedAt: live.startedAt,
          finishedAt: null,
          running: true,
          ok: true,
          ...place(start, end),
        };
        blocks.push(block);
        if (start < viewportY) sticky = block;
      }
    }
    return { blocks, sticky };
  }

  selectedBlockId(): string | null {
    return this.selectedId;
  }

  selectBlockAt(clientY: number): BlockMeta | null {
    const g = this.seam.geometry();
    const rows = this.term.rows;
    if (!g || !rows) return null;
    const row = Math.floor((clientY - g.screenTop) / (g.screenHeight / rows));
    const block = this.blockAt(this.term.buffer.active.viewportY + row);
    if (!block || (block.id === this.selectedId && this.seam.hasSelection())) {
      this.clearBlockSelection();
      return null;
    }
    this.select(block);
    return block;
  }

  private select(block: BlockMeta) {
    this.seam.selectLines(block.startLine, block.endLine);
    this.selectedId = block.id;
  }

  selectBlock(id: string): boolean {
    const e = this.entries.find((x) => x.id === id);
    const m = e && this.meta(e);
    if (!m) return false;
    this.select(m);
    return true;
  }

  clearBlockSelection(): boolean {
    if (this.selectedId === null) return false;
    this.selectedId = null;
    this.seam.clearSelection();
    return true;
  }

  navigateBlocks(direction: -1 | 1): boolean {
    let at: number;
    const current = this.selectedId === null ? -1 : this.entries.findIndex((e) => e.id === this.selectedId);
    if (current >= 0) at = current + direction;
    else if (direction === -1) at = this.entries.length - 1;
    else return false;
    for (; at >= 0 && at < this.entries.length; at += direction) {
      const m = this.meta(this.entries[at]);
      if (!m) continue;
      this.select(m);
      this.term.scrollToLine(Math.max(0, m.startLine - 2));
      this.scheduleViewport();
      return true;
    }
    return false;
  }

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    this.clearSearch();
    for (const d of this.disposers.splice(0)) d.dispose();
    this.entries.splice(0).forEach((e) => this.disposeEntry(e));
    this.live = null;
    this.places.dispose();
  }

  private disposeEntry(e: Entry) {
    e.deco?.dispose();
    this.places.remove(e.start);
  }
}
