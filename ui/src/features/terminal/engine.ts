// The terminal engine: one leaf session per terminal pane (one pseudo-terminal in the back
// end), and a pool of at most five xterm.js views lent to the panes that are shown. A pane
// without a view keeps its output in a bounded ring; a pane that lost its view is restored
// from a serialized snapshot.
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { SerializeAddon } from "@xterm/addon-serialize";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { WebLinksAddon } from "@xterm/addon-web-links";
import type { WebglAddon } from "@xterm/addon-webgl";
import { Terminal, type IDisposable, type IMarker, type ITheme } from "@xterm/xterm";

import { isDesktopHost, listen } from "../../platform/host";
import { openUrl } from "../../platform/host/plugins/opener";
import { hostname as hostnameOf } from "../../platform/host/plugins/os";
import { softwareGl } from "../../platform/glRenderer";
import { usePreferencesStore, type PreferencesState } from "../../platform/settings/preferences";
import { currentTheme } from "../../kit/theme/activeTheme";
import { themeFontOverride } from "../../kit/theme/apply";
import { agentPhaseStore, phaseOfSignal } from "./agentPhases";
import { DormantRing } from "./dormantRing";
import { fontFamilyFor, fontSizeFor, terminalFontsReady } from "./fonts";
import { paintNow, paintsAtOnce } from "./echoPaint";
import { hopTraceOn, markHop, markPaintRoad } from "./hopTrace";
import { startupMark } from "../../platform/startupMarks";
import { recycleLineTables } from "./lineRecycling";
import { coalesceOutputScrolls } from "./scrollSync";
import { translateKey } from "./keys";
import { setSearchResults } from "./searchResults";
import { installXSelection } from "./xSelection";
import { commandText, osc133Kind, osc52Text, osc7Folder, programOf, titleOf } from "./marks";
import { programClipboardWrite } from "./clipboardWrites";
import { openPty, ptyHasForegroundJob, ptyHasForegroundProcess, type PtyHandle } from "./ptyClient";
import { chooseSlot, type PaneFacts } from "./slots";
import { BracketedPasteTracker, commandWrite, pasteWrite, type TerminalWrite } from "./terminalWrite";
import { CommandBlockModel, type BlockMatch, type BlockMode, type VisibleBlock } from "./blocks/blockModel";
import { xtermSeam } from "./blocks/xtermSeam";
import { errorText } from "../../platform/strings";
import { dispatch } from "../../workspace/actions/windowActions";

const PENDING_INPUT_MAX = 262144;
const SNAPSHOT_MAX_LINES = 5000;
const T = {
  fit: 8,
  hiddenRelease: 300,
  openRetry: 250,
  webglRetry: 250,
  idle: 6000,
  webglReap: 30000,
  slotReap: 45000,
  cwdWait: 4000,
  webglIdle: 10000,
};
const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);

export interface LeafCallbacks {
  onSearchReady?: (search: SearchAddon) => void;
  onExit?: (payload: unknown) => void;
  onCwd?: (path: string) => void;
  // The title its title sequence (OSC 0 or 2) set, or null once cleared.
  onTitle?: (title: string | null) => void;
  // The program of the command running in the foreground, or null once it ended.
  onProgram?: (program: string | null) => void;
}

interface Snapshot {
  data: string;
  cols: number;
  rows: number;
  alt: boolean;
}

export interface LeafSession {
  leafId: string;
  pty: PtyHandle | null;
  ptyOpening: boolean;
  initialCwd: string | null;
  lastCwd: string | null;
  pendingExit: { payload: unknown } | null;
  shellExited: boolean;
  spawnFailed: boolean;
  callbacks: LeafCallbacks;
  visibleNow: boolean;
  focusedNow: boolean;
  disposed: boolean;
  detached: boolean;
  ready: Promise<void>;
  cols: number;
  rows: number;
  container: HTMLElement | null;
  snapshot: Snapshot | null;
  searchQuery: string;
  sessionTitle: string | null;
  dormantRing: DormantRing;
  pendingInput: string[];
  pendingInputLen: number;
  // When input last went to the shell: output soon after it is painted at once.
  lastInputAt: number;
  hasSlot: boolean;
  blocks: boolean;
  blockMode: "prompt" | "running" | "alt";
  inputFocus: (() => void) | null;
  inputDraft: string;
  inputActive: boolean;
  everSubmitted: boolean;
  altScreenAtRelease: boolean;
  commandRunning: boolean;
  inCommand: boolean;
  hiddenReleaseTimer: ReturnType<typeof setTimeout> | null;
  cwdWaiters: Array<() => void>;
  cwdSeen: boolean;
  bracketed: BracketedPasteTracker;
  promptMarker: IMarker | null;
  // Where the command line starts (the cursor at the prompt's first key), and the program
  // not reported yet.
  commandStart: { row: number; col: number } | null;
  programTimer: ReturnType<typeof setTimeout> | null;
  programShown: boolean;
  blockModel: CommandBlockModel | null;
  blockModeQueued: boolean;
  blockListeners: Set<() => void>;
  blockModeListeners: Set<() => void>;
  // Test seams: every byte the pane consumed, and every write to its shell.
  tap: ((bytes: Uint8Array) => void) | null;
  inputTap: ((text: string) => void) | null;
}

interface Slot {
  index: number;
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  serialize: SerializeAddon;
  host: HTMLElement;
  webglAddon: WebglAddon | null;
  currentLeafId: string | null;
  retainedLeafId: string | null;
  parked: boolean;
  oscDisposers: IDisposable[];
  observer: ResizeObserver | null;
  fitTimer: ReturnType<typeof setTimeout> | null;
  webglReapTimer: ReturnType<typeof setTimeout> | null;
  slotReapTimer: ReturnType<typeof setTimeout> | null;
  unhideFrame: number | null;
  lastCols: number;
  lastRows: number;
  lastW: number;
  lastH: number;
  lastUsedAt: number;
  freedAt: number;
}

const sessions = new Map<string, LeafSession>();
const slots: Slot[] = [];
let nextSlotIndex = 0;
let recycler: HTMLElement | null = null;
let hostName: string | null = null;
const idleTimers = new Map<number, ReturnType<typeof setTimeout>>();
const now = () => performance.now();
const prefs = (): PreferencesState => usePreferencesStore.getState();

// ---------------------------------------------------------------- sessions

function newSession(leafId: string): LeafSession {
  return {
    leafId,
    pty: null,
    ptyOpening: false,
    initialCwd: null,
    lastCwd: null,
    pendingExit: null,
    shellExited: false,
    spawnFailed: false,
    callbacks: {},
    visibleNow: false,
    focusedNow: false,
    disposed: false,
    detached: false,
    ready: terminalFontsReady(),
    cols: 0,
    rows: 0,
    container: null,
    snapshot: null,
    searchQuery: "",
    sessionTitle: null,
    dormantRing: new DormantRing(),
    pendingInput: [],
    pendingInputLen: 0,
    lastInputAt: -Infinity,
    hasSlot: false,
    blocks: false,
    blockMode: "prompt",
    inputFocus: null,
    inputDraft: "",
    inputActive: false,
    everSubmitted: false,
    altScreenAtRelease: false,
    commandRunning: false,
    inCommand: false,
    hiddenReleaseTimer: null,
    cwdWaiters: [],
    cwdSeen: false,
    bracketed: new BracketedPasteTracker(),
    commandStart: null,
    programTimer: null,
    programShown: false,
    promptMarker: null,
    blockModel: null,
    blockModeQueued: false,
    blockListeners: new Set(),
    blockModeListeners: new Set(),
    tap: null,
    inputTap: null,
  };
}

export function sessionOf(leafId: string): LeafSession {
  let s = sessions.get(leafId);
  if (!s || s.disposed) {
    s = newSession(leafId);
    sessions.set(leafId, s);
    installGlobalListeners();
  }
  return s;
}

export const peekSession = (leafId: string) => sessions.get(leafId);
const slotOf = (s: LeafSession) => slots.find((slot) => slot.currentLeafId === s.leafId);
const slotHolding = (s: LeafSession) => slots.find((slot) => slot.currentLeafId === s.leafId || slot.retainedLeafId === s.leafId);
const isAlt = (slot: Slot | undefined) => slot?.term.buffer.active.type === "alternate";
const isBusy = (s: LeafSession) => s.commandRunning || (s.pty !== null && agentPhaseStore.getState().phases[s.pty.id] !== undefined);

function paneFacts(leafId: string): PaneFacts | undefined {
  const s = sessions.get(leafId);
  if (!s) return undefined;
  return { visible: s.visibleNow, altScreen: isAlt(slotOf(s)), busy: isBusy(s), blocks: s.blocks, focused: s.focusedNow };
}

// ---------------------------------------------------------------- options and theme

function cssColor(probe: HTMLElement, variable: string): string | undefined {
  probe.style.color = "";
  probe.style.color = `var(${variable})`;
  const value = getComputedStyle(probe).color;
  return value && value !== "" ? value : undefined;
}

let probe: HTMLElement | null = null;
const ANSI_KEYS = [
  "black",
  "red",
  "green",
  "yellow",
  "blue",
  "magenta",
  "cyan",
  "white",
  "brightBlack",
  "brightRed",
  "brightGreen",
  "brightYellow",
  "brightBlue",
  "brightMagenta",
  "brightCyan",
  "brightWhite",
] as const;

function readTerminalTheme(): ITheme {
  probe ??= Object.assign(document.createElement("div"), { hidden: true });
  if (!probe.isConnected) document.body.appendChild(probe);
  const theme: ITheme = { background: "rgba(0,0,0,0)" };
  const pick = (variable: string) => {
    const raw = getComputedStyle(document.documentElement).getPropertyValue(variable).trim();
    return raw ? cssColor(probe!, variable) : undefined;
  };
  theme.foreground = pick("--terminal-foreground") ?? pick("--foreground");
  theme.cursor = pick("--terminal-cursor");
  theme.cursorAccent = pick("--terminal-cursor-accent");
  theme.selectionBackground = pick("--terminal-selection");
  ANSI_KEYS.forEach((key, i) => {
    const name = key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
    const value = pick(`--terminal-ansi-${name}`);
    if (value) (theme as Record<string, string>)[key] = value;
    void i;
  });
  return theme;
}

// The terminal's font as the theme and the settings give it; the shell input uses it too.
export function fontOptions() {
  const p = prefs();
  const font = themeFontOverride({ fontFamily: p.terminalFontFamily, fontWeight: p.terminalFontWeight, fontSize: p.terminalFontSize }, currentTheme());
  return {
    fontFamily: fontFamilyFor(font.fontFamily),
    fontWeight: font.fontWeight as "normal",
    fontSize: fontSizeFor(font.fontSize, p.zoomLevel),
  };
}

const backgroundImageOn = (p: PreferencesState) => p.backgroundKind === "image" && !!p.backgroundImageId;

function terminalOptions() {
  const p = prefs();
  return {
    ...fontOptions(),
    // The setting holds tenths of a point.
    letterSpacing: p.terminalLetterSpacing / 10,
    cursorStyle: (["block", "underline", "bar"].includes(p.terminalCursorStyle) ? p.terminalCursorStyle : "block") as "block",
    cursorInactiveStyle: "outline" as const,
    scrollback: p.terminalScrollback,
    allowProposedApi: true,
    allowTransparency: true,
    minimumContrastRatio: backgroundImageOn(p) ? 4.5 : 1,
    theme: readTerminalTheme(),
  };
}

function applyLigatures(slot: Slot) {
  const on = prefs().terminalFontLigatures;
  slot.host.style.fontVariantLigatures = on ? "normal" : "none";
  slot.host.style.fontFeatureSettings = on ? `"liga" 1, "calt" 1` : `"liga" 0, "calt" 0`;
  if (on) void loadLigatures(slot);
}

// The ligature add-on is loaded on first use; when it cannot load in this web view the
// setting only changes the host's font features.
let ligatureModule: Promise<typeof import("@xterm/addon-ligatures") | null> | null = null;
const ligatured = new WeakSet<Terminal>();
async function loadLigatures(slot: Slot) {
  if (ligatured.has(slot.term)) return;
  ligatureModule ??= import("@xterm/addon-ligatures").catch((error) => {
    console.warn("[torvanel] ligatures unavailable:", error);
    return null;
  });
  const mod = await ligatureModule;
  if (!mod || ligatured.has(slot.term) || !slot.term.element) return;
  try {
    slot.term.loadAddon(new mod.LigaturesAddon());
    ligatured.add(slot.term);
  } catch (error) {
    console.warn("[torvanel] ligatures unavailable:", error);
  }
}

function cursorBlinkFor(s: LeafSession | undefined): boolean {
  return !!s && prefs().terminalCursorBlink && s.focusedNow && document.visibilityState === "visible" && document.hasFocus();
}

// ---------------------------------------------------------------- WebGL

// On a GL renderer that runs on the processor the DOM renderer puts a keystroke's echo on the
// screen sooner than WebGL does; WebGL stays the choice on real hardware. Test seam: off, the
// setting alone decides.
export const rendererTuning = { domOnSoftwareGl: true };
const webglWanted = () => prefs().terminalWebglEnabled && !(rendererTuning.domOnSoftwareGl && softwareGl());

async function createWebgl(slot: Slot) {
  if (slot.webglAddon || !webglWanted() || !slot.term.element) return;
  try {
    const { WebglAddon } = await import("@xterm/addon-webgl");
    if (slot.webglAddon || !webglWanted() || !slot.term.element) return;
    const addon = new WebglAddon();
    addon.onContextLoss(() => {
      disposeWebgl(slot);
      setTimeout(() => {
        if (slot.currentLeafId && webglWanted()) void createWebgl(slot);
      }, T.webglRetry);
    });
    slot.term.loadAddon(addon);
    slot.webglAddon = addon;
  } catch (error) {
    console.warn("[torvanel-webgl] unavailable:", error);
  }
}

function disposeWebgl(slot: Slot) {
  const addon = slot.webglAddon;
  if (!addon) return;
  slot.webglAddon = null;
  try {
    // Forcing the context loss frees the GPU context at once instead of at garbage collection.
    for (const canvas of Array.from(slot.host.querySelectorAll("canvas"))) {
      const gl = (canvas.getContext("webgl2") ?? canvas.getContext("webgl")) as WebGLRenderingContext | null;
      gl?.getExtension("WEBGL_lose_context")?.loseContext();
      canvas.width = 0;
      canvas.height = 0;
    }
    addon.dispose();
  } catch (error) {
    console.warn("[torvanel-webgl] dispose failed:", error);
  }
}

// ---------------------------------------------------------------- slots

function recyclerElement(): HTMLElement {
  if (recycler?.isConnected) return recycler;
  recycler = document.createElement("div");
  recycler.setAttribute("data-torvanel-recycler", "");
  Object.assign(recycler.style, { position: "fixed", left: "-99999px", top: "-99999px", width: "1024px", height: "768px", pointerEvents: "none" });
  recycler.setAttribute("aria-hidden", "true");
  document.body.appendChild(recycler);
  return recycler;
}

function createSlot(): Slot {
  const index = nextSlotIndex++;
  const host = document.createElement("div");
  host.setAttribute("data-torvanel-slot", String(index));
  Object.assign(host.style, { width: "100%", height: "100%" });
  recyclerElement().appendChild(host);
  const term = new Terminal(terminalOptions());
  const fit = new FitAddon();
  const search = new SearchAddon();
  const serialize = new SerializeAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(serialize);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  term.loadAddon(
    new WebLinksAddon((event, uri) => {
      event.preventDefault();
      openLink(uri);
    }),
  );
  const slot: Slot = {
    index,
    term,
    fit,
    search,
    serialize,
    host,
    webglAddon: null,
    currentLeafId: null,
    retainedLeafId: null,
    parked: false,
    oscDisposers: [],
    observer: null,
    fitTimer: null,
    webglReapTimer: null,
    slotReapTimer: null,
    unhideFrame: null,
    lastCols: 0,
    lastRows: 0,
    lastW: 0,
    lastH: 0,
    lastUsedAt: now(),
    freedAt: now(),
  };
  term.open(host);
  recycleLineTables(term);
  const syncScrollArea = coalesceOutputScrolls(term);
  // A wheel or the scroll bar moves from where the scroll area really is.
  if (syncScrollArea)
    for (const type of ["wheel", "pointerdown", "touchstart"]) term.element?.addEventListener(type, syncScrollArea, { capture: true, passive: true });
  term.onData((data) => {
    const s = slot.currentLeafId ? sessions.get(slot.currentLeafId) : undefined;
    if (!s || viewInputHeld(s)) return;
    noteCommandStart(slot, s);
    writeInput(s, data);
  });
  term.onBinary((data) => {
    const s = slot.currentLeafId ? sessions.get(slot.currentLeafId) : undefined;
    if (s && !viewInputHeld(s)) writeInput(s, data);
  });
  term.attachCustomKeyEventHandler((e) => handleKey(slot, e));
  installXSelection(term, (text) => {
    const s = slot.currentLeafId ? sessions.get(slot.currentLeafId) : undefined;
    if (s && !viewInputHeld(s)) term.paste(text);
  });
  search.onDidChangeResults(({ resultIndex, resultCount }) => {
    const s = slot.currentLeafId ? sessions.get(slot.currentLeafId) : undefined;
    if (s?.searchQuery) setSearchResults(s.leafId, { index: resultIndex, count: resultCount });
  });
  slots.push(slot);
  return slot;
}

// Only http, https and mailto links found in output reach the opener.
export function openLink(uri: string): boolean {
  let scheme: string;
  try {
    scheme = new URL(uri).protocol;
  } catch {
    return false;
  }
  if (!LINK_SCHEMES.has(scheme)) return false;
  openUrl(uri).catch((error) => console.error("[torvanel] open link failed:", error));
  return true;
}

function handleKey(slot: Slot, e: KeyboardEvent): boolean {
  const s = slot.currentLeafId ? sessions.get(slot.currentLeafId) : undefined;
  if (!s || e.type !== "keydown") return true;
  const action = translateKey(e, isAlt(slot));
  if (!action) return true;
  e.preventDefault();
  if ("send" in action) writeInput(s, action.send);
  else if ("copy" in action) {
    const text = slot.term.getSelection();
    if (text) navigator.clipboard?.writeText(text).catch(() => {});
  } else pasteClipboard(slot, s);
  return false;
}

// The clipboard into the pane, with the same rules as Shift+Insert (bracketed paste, line ends
// as xterm.js pastes them). The web view runs a paste command of the app's own page itself: the
// paste event reaches the terminal's input as the native one does. Where it refuses, the
// asynchronous clipboard read stands in (only if the pane still owns the slot when it answers).
function pasteClipboard(slot: Slot, s: LeafSession) {
  const input = slot.term.textarea;
  if (input && document.activeElement === input) {
    try {
      if (document.execCommand("paste")) return;
    } catch {
      // fall through to the clipboard read
    }
  }
  navigator.clipboard
    ?.readText()
    .then((text) => {
      if (slot.currentLeafId === s.leafId && text) slot.term.paste(text);
    })
    .catch(() => {});
}

function clearSlotTimers(slot: Slot) {
  for (const key of ["fitTimer", "webglReapTimer", "slotReapTimer"] as const) {
    if (slot[key]) clearTimeout(slot[key]!);
    slot[key] = null;
  }
  if (slot.unhideFrame !== null) cancelAnimationFrame(slot.unhideFrame);
  slot.unhideFrame = null;
}

function dropOsc(slot: Slot) {
  for (const d of slot.oscDisposers.splice(0)) d.dispose();
}

function takeSnapshot(slot: Slot, s: LeafSession) {
  try {
    const scrollback = Math.min(SNAPSHOT_MAX_LINES, prefs().terminalScrollback);
    s.snapshot = { data: slot.serialize.serialize({ scrollback }), cols: slot.term.cols, rows: slot.term.rows, alt: isAlt(slot) };
  } catch (error) {
    console.warn("[torvanel] snapshot failed:", error);
  }
}

function destroySlot(slot: Slot) {
  clearSlotTimers(slot);
  slot.observer?.disconnect();
  dropOsc(slot);
  disposeWebgl(slot);
  try {
    slot.term.dispose();
  } catch (error) {
    console.warn("[torvanel] slot dispose failed:", error);
  }
  slot.host.remove();
  const at = slots.indexOf(slot);
  if (at >= 0) slots.splice(at, 1);
}

// A slot that still retains another pane first keeps that pane's screen as a snapshot.
function forgetRetained(slot: Slot) {
  const other = slot.retainedLeafId ? sessions.get(slot.retainedLeafId) : undefined;
  if (other && other.leafId !== slot.currentLeafId) {
    takeSnapshot(slot, other);
    other.altScreenAtRelease = isAlt(slot);
    other.hasSlot = false;
  }
  slot.retainedLeafId = null;
  dropOsc(slot);
}

function acquireSlot(s: LeafSession): Slot | null {
  const choice = chooseSlot(s.leafId, slots, paneFacts);
  if (choice.kind === "none") return null;
  if (choice.kind === "new") return createSlot();
  const slot = slots.find((x) => x.index === choice.index)!;
  if (choice.kind === "own") return slot;
  if (choice.kind === "steal" && slot.currentLeafId) {
    const victim = sessions.get(slot.currentLeafId);
    if (victim) {
      victim.cols = slot.term.cols;
      victim.rows = slot.term.rows;
    }
    releaseSlot(slot, "evict");
  }
  if (slot.retainedLeafId !== s.leafId) forgetRetained(slot);
  return slot;
}

function bindSlot(s: LeafSession, park = false): Slot | null {
  if (!s.container && !park) return null;
  const slot = acquireSlot(s);
  if (!slot) return null;
  clearSlotTimers(slot);
  const retainedHere = slot.retainedLeafId === s.leafId;
  slot.parked = park;
  slot.lastUsedAt = now();
  slot.currentLeafId = s.leafId;
  slot.retainedLeafId = s.leafId;
  s.hasSlot = true;
  touched(s);
  (park || !s.container ? recyclerElement() : s.container).appendChild(slot.host);
  slot.host.style.display = park ? "none" : "";
  slot.term.options.disableStdin = s.shellExited && !s.spawnFailed;
  const drainInto = (data: Uint8Array | string) => slot.term.write(data);

  if (retainedHere) {
    s.dormantRing.drain(drainInto);
  } else {
    slot.host.style.visibility = "hidden";
    disposeWebgl(slot);
    slot.term.clear();
    slot.term.reset();
    const cols = s.cols || slot.term.cols;
    const rows = s.rows || slot.term.rows;
    if (cols !== slot.term.cols || rows !== slot.term.rows) slot.term.resize(cols, rows);
    if (s.snapshot) {
      try {
        slot.term.write(s.snapshot.data);
      } catch (error) {
        console.warn("[torvanel] snapshot replay failed:", error);
      }
    }
    if (s.altScreenAtRelease) s.dormantRing.reset();
    else s.dormantRing.drain(drainInto);
    slot.term.write("\x1b[?25h");
    registerPlainMarks(slot, s);
  }
  observe(slot, s);
  fitNow(slot, s);
  if (s.searchQuery) slot.search.findNext(s.searchQuery, { incremental: true, decorations: DECORATIONS });
  slot.term.options.cursorBlink = cursorBlinkFor(s);
  const alt = isAlt(slot) || s.altScreenAtRelease;
  if (!retainedHere && alt && s.pty && !s.shellExited) nudge(s, slot);
  s.altScreenAtRelease = false;

  if (retainedHere) {
    slot.host.style.visibility = "";
    if (!park) void createWebgl(slot);
    slot.term.refresh(0, slot.term.rows - 1);
    if (s.focusedNow && !park && !s.blocks) slot.term.focus();
  } else {
    const show = () => {
      slot.unhideFrame = requestAnimationFrame(() => {
        slot.unhideFrame = null;
        if (slot.currentLeafId !== s.leafId) return;
        slot.host.style.visibility = "";
        applyLigatures(slot);
        if (!slot.parked) void createWebgl(slot);
        slot.term.refresh(0, slot.term.rows - 1);
        if (s.focusedNow && !slot.parked && !s.blocks) slot.term.focus();
      });
    };
    slot.unhideFrame = requestAnimationFrame(show);
  }
  if (s.blocks && retainedHere) applyBlockMode(s, slot, false);
  s.callbacks.onSearchReady?.(slot.search);
  return slot;
}

// The rows + 1 and back makes a full-screen program redraw.
function nudge(s: LeafSession, slot: Slot) {
  const pty = s.pty;
  if (!pty) return;
  const { cols, rows } = slot.term;
  pty
    .resize(cols, rows + 1)
    .then(() => pty.resize(cols, rows))
    .catch((error) => console.warn("[torvanel] kickPty failed:", error));
}

function observe(slot: Slot, s: LeafSession) {
  slot.observer?.disconnect();
  if (!s.container || typeof ResizeObserver === "undefined") return;
  slot.observer = new ResizeObserver(() => {
    if (slot.fitTimer) clearTimeout(slot.fitTimer);
    slot.fitTimer = setTimeout(() => {
      slot.fitTimer = null;
      if (slot.currentLeafId === s.leafId) refit(slot, s, false);
    }, T.fit);
  });
  slot.observer.observe(s.container);
}

function refit(slot: Slot, s: LeafSession, immediate: boolean) {
  const el = s.container;
  if (!el) return;
  const w = el.clientWidth;
  const h = el.clientHeight;
  if (w === 0 || h === 0) return;
  // A parked view (its pane hidden) keeps its box but has no size itself: fitting it then
  // would shrink the grid to nothing and remember the box as fitted.
  if (slot.host.clientWidth === 0 || slot.host.clientHeight === 0) return;
  if (!immediate && w === slot.lastW && h === slot.lastH) return;
  slot.lastW = w;
  slot.lastH = h;
  try {
    slot.fit.fit();
  } catch {
    return;
  }
  // The shell hears of the new size at once: a prompt it printed for the old width while the grid
  // already had the new one would be redrawn at the wrong place, leaving a doubled prompt behind.
  const { cols, rows } = slot.term;
  if (cols === s.cols && rows === s.rows) return;
  s.cols = cols;
  s.rows = rows;
  slot.lastCols = cols;
  slot.lastRows = rows;
  s.pty?.resize(cols, rows).catch(() => {});
}

const fitNow = (slot: Slot, s: LeafSession) => refit(slot, s, true);

type ReleaseMode = "hidden" | "evict" | "dispose";

function releaseSlot(slot: Slot, mode: ReleaseMode) {
  const s = slot.currentLeafId ? sessions.get(slot.currentLeafId) : undefined;
  slot.observer?.disconnect();
  slot.observer = null;
  clearSlotTimers(slot);
  if (s) {
    s.hasSlot = mode === "hidden";
    s.altScreenAtRelease = isAlt(slot);
  }
  if (mode === "hidden") {
    slot.parked = true;
    slot.host.style.display = "none";
  } else {
    if (s && mode === "evict") {
      takeSnapshot(slot, s);
      s.hasSlot = false;
      touched(s);
    }
    dropOsc(slot);
    slot.retainedLeafId = null;
    slot.parked = false;
    slot.host.style.display = "";
    recyclerElement().appendChild(slot.host);
  }
  slot.currentLeafId = null;
  slot.lastUsedAt = now();
  slot.freedAt = now();
  scheduleReaps(slot);
}

function scheduleReaps(slot: Slot) {
  slot.webglReapTimer = setTimeout(() => {
    slot.webglReapTimer = null;
    if (slot.currentLeafId === null || slot.parked) disposeWebgl(slot);
  }, T.webglReap);
  slot.slotReapTimer = setTimeout(() => {
    slot.slotReapTimer = null;
    if (slot.currentLeafId !== null) return;
    const free = slots.filter((x) => x.currentLeafId === null).sort((a, b) => b.lastUsedAt - a.lastUsedAt);
    if (free.length <= 1 || free.indexOf(slot) < 1) return;
    forgetRetained(slot);
    destroySlot(slot);
  }, T.slotReap);
}

// ---------------------------------------------------------------- marks

const DECORATIONS = {
  matchBackground: "#565AA6",
  activeMatchBackground: "#8D5EF2",
  matchOverviewRuler: "#8D5EF2",
  activeMatchColorOverviewRuler: "#8D5EF2",
};

function registerPlainMarks(slot: Slot, s: LeafSession) {
  dropOsc(slot);
  const parser = slot.term.parser;
  for (const code of [0, 2])
    slot.oscDisposers.push(
      parser.registerOscHandler(code, (payload) => {
        s.callbacks.onTitle?.(titleOf(payload));
        return false;
      }),
    );
  if (s.blocks) {
    attachBlockModel(slot, s);
    return;
  }
  slot.term.options.cursorInactiveStyle = "outline";
  if (slot.term.textarea) slot.term.textarea.disabled = false;
  slot.oscDisposers.push(
    parser.registerOscHandler(133, (payload) => {
      onOsc133(s, payload, slot);
      return false;
    }),
    parser.registerOscHandler(7, (payload) => {
      onOsc7(s, payload);
      return false;
    }),
    parser.registerOscHandler(52, (payload) => {
      const text = osc52Text(payload);
      if (text !== null) programClipboardWrite(text);
      return true;
    }),
  );
}

function onOsc133(s: LeafSession, payload: string, slot: Slot) {
  const kind = osc133Kind(payload);
  if (kind === "A") {
    s.inCommand = false;
    setRunning(s, false);
    endProgram(s);
    s.promptMarker?.dispose();
    s.promptMarker = slot.term.registerMarker(0) ?? null;
  } else if (kind === "B") {
    s.inCommand = true;
    s.commandStart = null;
  } else if (kind === "C") {
    s.inCommand = true;
    setRunning(s, true);
    // The shell names the command (zsh, fish), else it is what was typed after the prompt.
    const named = payload.length > 2 ? payload.slice(2) : null;
    startProgram(s, programOf(named ?? commandLineOf(slot, s.commandStart)));
  } else if (kind === "D") {
    s.inCommand = false;
    setRunning(s, false);
    endProgram(s);
  }
}

// The first key typed at a prompt finds the cursor where the prompt ended: the command line
// starts there (the prompt mark may come before the prompt's text).
function noteCommandStart(slot: Slot, s: LeafSession) {
  if (!s.inCommand || s.commandRunning || s.commandStart) return;
  const buffer = slot.term.buffer.active;
  s.commandStart = { row: buffer.baseY + buffer.cursorY, col: buffer.cursorX };
}

function commandLineOf(slot: Slot, start: { row: number; col: number } | null): string {
  if (!start) return "";
  const buffer = slot.term.buffer.active;
  const lines: Array<{ text: string; wrapped: boolean }> = [];
  for (let row = start.row; row <= buffer.baseY + buffer.cursorY; row++) {
    const line = buffer.getLine(row);
    if (line) lines.push({ text: line.translateToString(true), wrapped: line.isWrapped });
  }
  return commandText(lines, start.col);
}

// A command that ends within a moment (cd, ls) never renames its tab.
const PROGRAM_SHOWN_AFTER_MS = 300;

function startProgram(s: LeafSession, program: string | null) {
  endProgram(s);
  if (!program) return;
  s.programTimer = setTimeout(() => {
    s.programTimer = null;
    s.programShown = true;
    s.callbacks.onProgram?.(program);
  }, PROGRAM_SHOWN_AFTER_MS);
}

function endProgram(s: LeafSession) {
  s.commandStart = null;
  if (s.programTimer) clearTimeout(s.programTimer);
  s.programTimer = null;
  if (s.programShown) {
    s.programShown = false;
    s.callbacks.onProgram?.(null);
  }
}

export function onOsc7(s: LeafSession, payload: string) {
  if (s.inCommand) return;
  const folder = osc7Folder(payload, hostName);
  if (folder !== null) applyFolder(s, folder);
}

function applyFolder(s: LeafSession, folder: string) {
  if (!s.cwdSeen) {
    s.cwdSeen = true;
    s.cwdWaiters.splice(0).forEach((w) => w());
  }
  if (folder !== s.lastCwd) {
    s.lastCwd = folder;
    s.callbacks.onCwd?.(folder);
  }
}

// ---------------------------------------------------------------- command blocks

function attachBlockModel(slot: Slot, s: LeafSession) {
  slot.term.options.cursorInactiveStyle = "none";
  const model = new CommandBlockModel(slot.term, xtermSeam(slot.term), {
    shell: s,
    cwd: s.lastCwd,
    folderOf: (payload) => osc7Folder(payload, hostName),
    onCwd: (folder) => applyFolder(s, folder),
    onMode: () => queueBlockMode(s, slot, model),
    onViewport: () => notifyBlocks(s),
    onClipboard: programClipboardWrite,
  });
  s.blockModel = model;
  // At a prompt the keys belong to the shell input: a focus that lands in the terminal moves on.
  const textarea = slot.term.textarea;
  const onFocus = () => {
    if (slot.currentLeafId === s.leafId && s.blockMode === "prompt") s.inputFocus?.();
  };
  textarea?.addEventListener("focus", onFocus);
  slot.oscDisposers.push({
    dispose() {
      textarea?.removeEventListener("focus", onFocus);
      model.dispose();
      if (s.blockModel === model) {
        s.blockModel = null;
        notifyBlocks(s);
        notifyBlockMode(s);
      }
    },
  });
  applyBlockMode(s, slot, false);
}

// A burst of output can hold many commands' marks (a script printing a thousand blocks):
// the pane takes the mode they leave once the write is parsed, not once per mark, as each
// change moves the focus and the overlay reads the page's layout.
function queueBlockMode(s: LeafSession, slot: Slot, model: CommandBlockModel) {
  if (s.blockModeQueued) return;
  s.blockModeQueued = true;
  queueMicrotask(() => {
    s.blockModeQueued = false;
    // Changed even when the marks led back to the mode it had (a quick command's C and D):
    // the focus goes where the last mode wants it.
    if (s.blockModel === model) applyBlockMode(s, slot, true);
  });
}

// Prompt: the terminal takes no keys and the shell input has the focus. Running and full
// screen: the terminal has the keys.
function applyBlockMode(s: LeafSession, slot: Slot, changed: boolean) {
  const model = s.blockModel;
  if (!model || slot.currentLeafId !== s.leafId) return;
  const mode = model.modeNow;
  s.blockMode = mode;
  const prompt = mode === "prompt";
  if (changed) setRunning(s, !prompt);
  // The view's own input is held back by `viewInputHeld`, not by xterm's `disableStdin`: any
  // option change makes its DOM renderer write its style sheet again and redraw every row, a
  // restyle of the whole page that gave each switch of mode a long frame.
  if (slot.term.textarea) slot.term.textarea.disabled = prompt;
  const focus = changed && s.visibleNow && s.focusedNow;
  // The terminal takes the keys before the shell input is told to stop taking them; the input
  // takes them back once told it may (it then focuses itself, and this call finds it focused).
  if (focus && !prompt) slot.term.focus();
  notifyBlockMode(s);
  if (focus && prompt) s.inputFocus?.();
  // Over a full-screen program the bars go at once (that reads no layout); else they read the
  // page's layout, and follow in the view's next frame.
  if (mode === "alt") notifyBlocks(s);
  else model.requestViewport();
}

// At a block pane's prompt the keys are the shell input's: what the view sends (keys, pastes,
// mouse and focus reports) goes nowhere.
const viewInputHeld = (s: LeafSession) => s.blocks && s.blockModel !== null && s.blockMode === "prompt";

function notifyBlocks(s: LeafSession) {
  s.blockListeners.forEach((listener) => listener());
}

function notifyBlockMode(s: LeafSession) {
  s.blockModeListeners.forEach((listener) => listener());
}

const blockModelOf = (leafId: string) => sessions.get(leafId)?.blockModel ?? null;

export function subscribeBlocks(leafId: string, listener: () => void): () => void {
  const s = sessionOf(leafId);
  s.blockListeners.add(listener);
  return () => void s.blockListeners.delete(listener);
}
// The pane's mode (prompt, running, alt), told at once when it changes.
export function subscribeBlockMode(leafId: string, listener: () => void): () => void {
  const s = sessionOf(leafId);
  s.blockModeListeners.add(listener);
  return () => void s.blockModeListeners.delete(listener);
}
export const blockModeOf = (leafId: string): BlockMode => sessions.get(leafId)?.blockMode ?? "prompt";
export const visibleBlocks = (leafId: string): { blocks: VisibleBlock[]; sticky: VisibleBlock | null } =>
  blockModelOf(leafId)?.visibleBlocks() ?? { blocks: [], sticky: null };
export const readBlockId = (leafId: string, id: string) => blockModelOf(leafId)?.readById(id) ?? null;
export const selectBlockAt = (leafId: string, clientY: number) => blockModelOf(leafId)?.selectBlockAt(clientY) ?? null;
export const searchBlock = (leafId: string, id: string, query: string): BlockMatch[] => blockModelOf(leafId)?.searchBlock(id, query) ?? [];
export const revealMatch = (leafId: string, match: BlockMatch) => blockModelOf(leafId)?.revealMatch(match);
export const clearBlockSearch = (leafId: string) => blockModelOf(leafId)?.clearSearch();
export const blockList = (leafId: string) => blockModelOf(leafId)?.getBlocks() ?? [];
export const selectBlock = (leafId: string, id: string) => blockModelOf(leafId)?.selectBlock(id) ?? false;

function focusedBlockModel(): CommandBlockModel | null {
  for (const s of sessions.values()) if (s.visibleNow && s.focusedNow && s.blockModel && slotOf(s)) return s.blockModel;
  return null;
}
export const navigateBlocksOf = (leafId: string, direction: -1 | 1) => blockModelOf(leafId)?.navigateBlocks(direction) ?? false;
export const navigateBlocks = (direction: -1 | 1) => focusedBlockModel()?.navigateBlocks(direction) ?? false;
export function clearBlockSelection(leafId?: string): boolean {
  const model = leafId ? blockModelOf(leafId) : focusedBlockModel();
  return model?.clearBlockSelection() ?? false;
}

function setRunning(s: LeafSession, running: boolean) {
  s.commandRunning = running;
  if (running) {
    cancelHiddenRelease(s);
    // A running program renders into a real terminal even while hidden.
    if (!s.visibleNow && !s.hasSlot) bindSlot(s, true);
  } else scheduleHiddenRelease(s);
}

// ---------------------------------------------------------------- output and input

// The write's callback (parsed into the view); the window's side marks the frame that shows it.
function tracedAck(ack: () => void) {
  return () => {
    markHop("parsed");
    ack();
  };
}

let outputMarked = false;
function routeData(s: LeafSession, bytes: Uint8Array, ack: () => void) {
  s.bracketed.feed(bytes);
  s.tap?.(bytes);
  const slot = slotHolding(s);
  if (slot && paintsAtOnce(bytes.length, now() - s.lastInputAt)) {
    const parsed = ack;
    const term = slot.term;
    ack = () => {
      paintNow(term);
      if (hopTraceOn()) markPaintRoad(term.element);
      parsed();
    };
  }
  // The first output any view parses is a mark of the start-up.
  if (slot && !outputMarked) {
    outputMarked = true;
    const written = ack;
    ack = () => {
      startupMark("terminal-output");
      written();
    };
  }
  if (slot && hopTraceOn()) slot.term.write(bytes, tracedAck(ack));
  else if (slot) slot.term.write(bytes, ack);
  else {
    s.dormantRing.push(bytes);
    ack();
  }
  touched(s);
}

function writeInput(s: LeafSession, text: string) {
  if (s.shellExited) {
    if (s.spawnFailed && text.includes("\r")) void restartLeaf(s.leafId);
    return;
  }
  s.inputTap?.(text);
  s.lastInputAt = now();
  if (s.pty) {
    s.pty.write(text).catch(() => {});
    return;
  }
  if (s.pendingInputLen + text.length > PENDING_INPUT_MAX) return;
  s.pendingInput.push(text);
  s.pendingInputLen += text.length;
}

function controlsToSpaces(text: string) {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\x00-\x1f\x7f]/g, " ").slice(0, 300);
}

async function openSession(s: LeafSession) {
  if (s.pty || s.ptyOpening || s.disposed) return;
  s.ptyOpening = true;
  await s.ready;
  const cols = s.cols || 80;
  const rows = s.rows || 24;
  const attempt = () =>
    openPty({
      cols,
      rows,
      cwd: s.lastCwd ?? s.initialCwd,
      blocks: s.blocks,
      shell: prefs().terminalShell || null,
      onData: (bytes, ack) => routeData(s, bytes, ack),
      onExit: (payload) => onExit(s, payload),
    });
  let pty: PtyHandle;
  try {
    try {
      pty = await attempt();
    } catch (error) {
      console.warn("[torvanel] openPty failed, retrying once:", error);
      await new Promise((r) => setTimeout(r, T.openRetry));
      if (s.disposed) return;
      pty = await attempt();
    }
  } catch (error) {
    s.ptyOpening = false;
    s.shellExited = true;
    s.spawnFailed = true;
    const text = controlsToSpaces(errorText(error));
    const message = `\x1b[31m[torvanel] failed to start shell: ${text}\x1b[0m\r\n\x1b[2mpress Enter to retry\x1b[0m\r\n`;
    const bytes = new TextEncoder().encode(message);
    const slot = slotHolding(s);
    if (slot) {
      slot.term.options.disableStdin = false;
      slot.term.write(bytes);
    } else s.dormantRing.push(bytes);
    return;
  }
  s.ptyOpening = false;
  if (s.disposed) {
    pty.close();
    return;
  }
  s.pty = pty;
  const pending = s.pendingInput.splice(0).join("");
  s.pendingInputLen = 0;
  if (pending) pty.write(pending).catch(() => {});
  if ((s.cols && s.cols !== cols) || (s.rows && s.rows !== rows)) pty.resize(s.cols, s.rows).catch(() => {});
}

function onExit(s: LeafSession, payload: unknown) {
  s.shellExited = true;
  s.pty = null;
  s.pendingInput = [];
  s.pendingInputLen = 0;
  s.commandRunning = false;
  const slot = slotOf(s);
  if (slot) slot.term.options.disableStdin = true;
  scheduleHiddenRelease(s);
  if (s.callbacks.onExit) s.callbacks.onExit(payload);
  else s.pendingExit = { payload };
}

// ---------------------------------------------------------------- visibility

function cancelHiddenRelease(s: LeafSession) {
  if (s.hiddenReleaseTimer) clearTimeout(s.hiddenReleaseTimer);
  s.hiddenReleaseTimer = null;
}

function releasable(s: LeafSession) {
  const slot = slotOf(s);
  return !!slot && !s.visibleNow && !s.blocks && !isAlt(slot) && !isBusy(s);
}

function scheduleHiddenRelease(s: LeafSession, askForeground = false) {
  cancelHiddenRelease(s);
  s.hiddenReleaseTimer = setTimeout(async () => {
    s.hiddenReleaseTimer = null;
    if (!releasable(s)) return;
    if (askForeground && s.pty) {
      const id = s.pty.id;
      const busy = await ptyHasForegroundJob(id).catch((error) => {
        console.warn("[torvanel] pty_has_foreground_job failed for leaf", s.leafId, error);
        return false;
      });
      if (busy || !releasable(s)) return;
    }
    const slot = slotOf(s);
    if (slot) releaseSlot(slot, "hidden");
  }, T.hiddenRelease);
}

export interface AttachOptions extends LeafCallbacks {
  container: HTMLElement | null;
  visible: boolean;
  focused: boolean;
  initialCwd: string | null;
  blocks: boolean;
}

// The hook's view of a pane: called whenever its container, visibility or focus changes.
export function updateLeaf(leafId: string, o: AttachOptions) {
  const s = sessionOf(leafId);
  s.callbacks = { onSearchReady: o.onSearchReady, onExit: o.onExit, onCwd: o.onCwd, onTitle: o.onTitle, onProgram: o.onProgram };
  if (s.pendingExit && o.onExit) {
    const { payload } = s.pendingExit;
    s.pendingExit = null;
    o.onExit(payload);
  }
  if (s.initialCwd === null) s.initialCwd = o.initialCwd;
  if (s.blocks !== o.blocks) {
    s.blocks = o.blocks;
    touched(s);
  }
  const wasVisible = s.visibleNow;
  const wasFocused = s.focusedNow;
  s.container = o.container;
  s.visibleNow = o.visible;
  s.focusedNow = o.focused;
  if (s.container && !s.pty && !s.ptyOpening && !s.shellExited) void openSession(s);
  if (!s.container) return;
  const slot = slotOf(s);
  if (o.visible) {
    cancelHiddenRelease(s);
    if (!slot) bindSlot(s);
    else {
      const shownAgain = slot.parked || slot.host.parentElement !== s.container;
      if (shownAgain) {
        slot.parked = false;
        slot.host.style.display = "";
        s.container.appendChild(slot.host);
        void createWebgl(slot);
        observe(slot, s);
      }
      refit(slot, s, false);
      slot.term.refresh(0, slot.term.rows - 1);
      slot.term.options.cursorBlink = cursorBlinkFor(s);
      // Only a pane that just became shown or focused takes the keys: a page render while a
      // popover or menu is open leaves the focus where it is.
      if (s.focusedNow && !s.blocks && (shownAgain || !wasVisible || !wasFocused)) slot.term.focus();
    }
  } else if (wasVisible && slot) {
    slot.parked = true;
    slot.host.style.display = "none";
    if (slot.webglReapTimer) clearTimeout(slot.webglReapTimer);
    slot.webglReapTimer = setTimeout(() => {
      slot.webglReapTimer = null;
      if (slot.parked || slot.currentLeafId === null) disposeWebgl(slot);
    }, T.webglReap);
    if (!s.blocks && !isAlt(slot) && !isBusy(s)) scheduleHiddenRelease(s, true);
  }
}

// ---------------------------------------------------------------- module operations

export function writeToLeaf(leafId: string, text: string): boolean {
  const s = sessions.get(leafId);
  if (!s || s.disposed || s.shellExited) return false;
  writeInput(s, text);
  return true;
}

// Writes one of the helper's results; false (and nothing written) for a refusal.
export function writeSafe(leafId: string, write: TerminalWrite): boolean {
  return write.ok ? writeToLeaf(leafId, write.data) : false;
}

export function bracketedPasteOn(leafId: string): boolean {
  const s = sessions.get(leafId);
  if (!s) return false;
  const slot = slotHolding(s);
  return slot ? slot.term.modes.bracketedPasteMode : s.bracketed.enabled;
}

export function submitCommand(leafId: string, text: string): TerminalWrite {
  const s = sessions.get(leafId);
  if (s) {
    s.everSubmitted = true;
    touched(s);
  }
  const write = commandWrite(text, bracketedPasteOn(leafId));
  if (!writeSafe(leafId, write)) return { ok: false, reason: write.ok ? "The terminal is not running." : write.reason };
  return write;
}

export function pasteIntoLeaf(leafId: string, text: string): TerminalWrite {
  const write = pasteWrite(text, bracketedPasteOn(leafId));
  if (!write.ok) return write;
  if (!writeToLeaf(leafId, write.data)) return { ok: false, reason: "The terminal is not running." };
  focusLeaf(leafId);
  return write;
}

export const interruptLeaf = (leafId: string) => writeToLeaf(leafId, "\x03");

export function focusLeaf(leafId: string) {
  const s = sessions.get(leafId);
  const slot = s && slotOf(s);
  if (slot) slot.term.focus();
}

export function clearLeaf(leafId: string) {
  const s = sessions.get(leafId);
  const slot = s && slotHolding(s);
  slot?.term.clear();
}

export function clearFocusedTerminal(): boolean {
  for (const s of sessions.values()) {
    if (s.visibleNow && s.focusedNow && slotOf(s)) {
      clearLeaf(s.leafId);
      return true;
    }
  }
  return false;
}

export const getSearchQuery = (leafId: string) => sessions.get(leafId)?.searchQuery ?? "";
export function clearSearch(leafId: string) {
  const s = sessions.get(leafId);
  if (!s) return;
  s.searchQuery = "";
  setSearchResults(leafId, null);
  const slot = slotHolding(s);
  slot?.search.clearDecorations();
  slot?.term.clearSelection();
}
export function search(leafId: string, query: string, forward = true, incremental = false): boolean {
  const s = sessions.get(leafId);
  if (!s) return false;
  s.searchQuery = query;
  const slot = slotHolding(s);
  if (!slot) return false;
  if (!query) {
    slot.search.clearDecorations();
    setSearchResults(leafId, null);
    return false;
  }
  const options = { incremental, decorations: DECORATIONS };
  return forward ? slot.search.findNext(query, options) : slot.search.findPrevious(query, options);
}

export const setTitle = (leafId: string, title: string | null) => void (sessionOf(leafId).sessionTitle = title);
export const getTitle = (leafId: string) => sessions.get(leafId)?.sessionTitle ?? null;
export function renameLeaf(leafId: string, title: string) {
  setTitle(leafId, title);
  void dispatch({ kind: "rename-terminal", leafId: Number(leafId), title });
}

export function requestSplit(direction: "row" | "column") {
  const bindings = prefs().shortcuts?.[direction === "row" ? "pane.splitRight" : "pane.splitDown"];
  const first = Array.isArray(bindings) ? bindings[0] : undefined;
  if (!first || typeof first !== "object") return;
  const b = first as { key?: string; ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean };
  window.dispatchEvent(
    new KeyboardEvent("keydown", { key: b.key ?? "", ctrlKey: !!b.ctrl, shiftKey: !!b.shift, altKey: !!b.alt, metaKey: !!b.meta, bubbles: true }),
  );
}

export function leafForPty(ptyId: number): string | null {
  for (const s of sessions.values()) if (s.pty?.id === ptyId && !s.disposed) return s.leafId;
  return null;
}
export const ptyOfLeaf = (leafId: string) => sessions.get(leafId)?.pty?.id ?? null;

export async function hasForegroundProcess(leafId: string): Promise<boolean> {
  const id = ptyOfLeaf(leafId);
  if (id === null) return false;
  try {
    return await ptyHasForegroundProcess(id);
  } catch (error) {
    console.warn("[torvanel] pty_has_foreground_process failed for leaf", leafId, error);
    return false;
  }
}

export function waitForCwd(leafId: string, timeoutMs = T.cwdWait): Promise<void> {
  const s = sessionOf(leafId);
  if (s.cwdSeen) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(done, timeoutMs);
    function done() {
      clearTimeout(timer);
      const at = s.cwdWaiters.indexOf(done);
      if (at >= 0) s.cwdWaiters.splice(at, 1);
      resolve();
    }
    s.cwdWaiters.push(done);
  });
}

export function disposeLeaf(leafId: string) {
  const s = sessions.get(leafId);
  if (!s) return;
  s.disposed = true;
  touched(s);
  cancelHiddenRelease(s);
  s.pty?.close();
  s.pty = null;
  for (const slot of [...slots]) {
    if (slot.currentLeafId === leafId || slot.retainedLeafId === leafId) {
      if (slot.currentLeafId === leafId) releaseSlot(slot, "dispose");
      slot.retainedLeafId = null;
      destroySlot(slot);
    }
  }
  s.cwdWaiters.splice(0).forEach((w) => w());
  s.promptMarker?.dispose();
  if (s.programTimer) clearTimeout(s.programTimer);
  s.blockListeners.clear();
  s.blockModeListeners.clear();
  sessions.delete(leafId);
  setSearchResults(leafId, null);
}

export function detachLeaf(leafId: string) {
  const s = sessions.get(leafId);
  if (!s) return;
  const slot = slotOf(s);
  if (slot) releaseSlot(slot, "evict");
  s.pendingInput = [];
  s.pendingInputLen = 0;
  s.detached = true;
}

export function reattachLeaf(leafId: string) {
  const s = sessions.get(leafId);
  if (s) s.detached = false;
}

export async function restartLeaf(leafId: string, cwd?: string) {
  const s = sessions.get(leafId);
  if (!s || s.disposed) return;
  s.pty?.close();
  s.pty = null;
  s.snapshot = null;
  s.dormantRing.reset();
  s.shellExited = false;
  s.spawnFailed = false;
  s.pendingExit = null;
  s.commandRunning = false;
  s.inCommand = false;
  if (cwd) s.initialCwd = cwd;
  s.lastCwd = null;
  const slot = slotHolding(s);
  if (slot) {
    slot.term.clear();
    slot.term.reset();
    slot.term.options.disableStdin = false;
  }
  await openSession(s);
}

// Shell-input hooks (the shell input itself comes later).
export const registerInputFocus = (leafId: string, focus: (() => void) | null) => void (sessionOf(leafId).inputFocus = focus);
export const focusInput = (leafId: string) => sessions.get(leafId)?.inputFocus?.();
export const getInputDraft = (leafId: string) => sessions.get(leafId)?.inputDraft ?? "";
export const setInputDraft = (leafId: string, draft: string) => void (sessionOf(leafId).inputDraft = draft);
export function setInputActive(leafId: string, active: boolean) {
  const s = sessionOf(leafId);
  s.inputActive = active;
  touched(s);
  notifyBlocks(s);
}

// Listeners told that something a pane's overlays read may have changed (output, a view
// taken or given, input, a submitted command); they read the new state when they like.
const leafWatchers = new Map<string, Set<() => void>>();

export function watchLeaf(leafId: string, listener: () => void): () => void {
  let set = leafWatchers.get(leafId);
  if (!set) leafWatchers.set(leafId, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0 && leafWatchers.get(leafId) === set) leafWatchers.delete(leafId);
  };
}

function touched(s: LeafSession) {
  leafWatchers.get(s.leafId)?.forEach((listener) => listener());
}

export function welcomeState(leafId: string): "dead" | "hidden" | "visible" {
  const s = sessions.get(leafId);
  if (!s || s.disposed || s.everSubmitted || s.blockModel?.hasAnyBlock()) return "dead";
  if (!s.blocks || s.inputActive || !s.hasSlot) return "hidden";
  const slot = slotHolding(s);
  if (!slot) return "hidden";
  const buffer = slot.term.buffer.active;
  if (buffer.baseY > 0) return "dead";
  for (let i = 0; i < slot.term.rows; i++) if (buffer.getLine(i)?.translateToString(true).trim()) return "dead";
  return "visible";
}

// The last `n` lines as text, soft-wrapped rows joined, trailing empty lines removed.
export function getBuffer(leafId: string, n = 200): string {
  const s = sessions.get(leafId);
  if (!s) return "";
  const slot = slotHolding(s);
  let lines: string[];
  if (slot) {
    const buffer = slot.term.buffer.active;
    lines = [];
    // A row the terminal wrapped only for width continues the line before it.
    for (let i = 0; i < buffer.length; i++) {
      const line = buffer.getLine(i);
      // A row that continues on the next keeps its trailing blanks: they are part of the line.
      const text = line?.translateToString(!buffer.getLine(i + 1)?.isWrapped) ?? "";
      if (line?.isWrapped && lines.length) lines[lines.length - 1] += text;
      else lines.push(text);
    }
  } else {
    lines = stripEscapes(s.snapshot?.data ?? "").split(/\r?\n/);
  }
  while (lines.length && !lines[lines.length - 1].trim()) lines.pop();
  return lines.slice(-n).join("\n");
}

// eslint-disable-next-line no-control-regex
const ESCAPES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()][0-9A-Za-z]|\x1b[78=>c]|\x1b[NOPX^_\]]/g;
export const stripEscapes = (text: string) => text.replace(ESCAPES, "");

export function getSelection(leafId: string): string | null {
  const s = sessions.get(leafId);
  const slot = s && slotHolding(s);
  const text = slot?.term.getSelection();
  return text ? text : null;
}

const lookListeners = new Set<() => void>();
// Told after the terminals took a new theme, font or size.
export function subscribeTerminalLook(listener: () => void): () => void {
  lookListeners.add(listener);
  return () => void lookListeners.delete(listener);
}

// Re-reads colours and options into every slot (a theme or setting changed).
export function applyOptionsToAllSlots() {
  const options = terminalOptions();
  for (const listener of [...lookListeners]) listener();
  for (const slot of slots) {
    const before = { family: slot.term.options.fontFamily, size: slot.term.options.fontSize, spacing: slot.term.options.letterSpacing };
    Object.assign(slot.term.options, options);
    const s = slot.currentLeafId ? sessions.get(slot.currentLeafId) : undefined;
    slot.term.options.cursorBlink = cursorBlinkFor(s);
    applyLigatures(slot);
    if (webglWanted()) {
      if (slot.currentLeafId && !slot.parked) void createWebgl(slot);
    } else disposeWebgl(slot);
    const changed = before.family !== options.fontFamily || before.size !== options.fontSize || before.spacing !== options.letterSpacing;
    if (!changed) continue;
    // A pane hidden now has no size to fit to: forgetting the last size makes its next fit (when
    // it is shown again) measure the cells anew, though its box kept the size it had.
    slot.lastW = 0;
    slot.lastH = 0;
    if (s) refit(slot, s, true);
  }
}

export const applyTheme = applyOptionsToAllSlots;

// ---------------------------------------------------------------- global listeners

let installed = false;
function installGlobalListeners() {
  if (installed || typeof window === "undefined") return;
  installed = true;
  if (isDesktopHost()) {
    hostnameOf()
      .then((name) => (hostName = typeof name === "string" && name ? name : null))
      .catch(() => {});
    listen<{ id?: unknown; kind?: unknown; agent?: unknown }>("torvanel:agent-signal", ({ payload }) => onAgentSignal(payload)).catch(() => {});
  }
  let previous = prefs();
  usePreferencesStore.subscribe((next) => {
    const keys: Array<keyof PreferencesState> = [
      "terminalFontFamily",
      "terminalFontWeight",
      "terminalFontSize",
      "terminalLetterSpacing",
      "terminalScrollback",
      "terminalCursorStyle",
      "terminalCursorBlink",
      "terminalWebglEnabled",
      "terminalFontLigatures",
      "zoomLevel",
      "backgroundKind",
      "backgroundImageId",
    ];
    if (keys.some((k) => next[k] !== previous[k])) applyOptionsToAllSlots();
    previous = next;
  });
  window.addEventListener("torvanel:theme-applied", () => applyOptionsToAllSlots());
  const blink = () => {
    for (const slot of slots) slot.term.options.cursorBlink = cursorBlinkFor(slot.currentLeafId ? sessions.get(slot.currentLeafId) : undefined);
  };
  window.addEventListener("focus", blink);
  window.addEventListener("blur", blink);
  document.addEventListener("visibilitychange", blink);
}

export function onAgentSignal(payload: { id?: unknown; kind?: unknown; agent?: unknown }) {
  const id = typeof payload?.id === "number" ? payload.id : null;
  const phase = phaseOfSignal(payload?.kind);
  if (id === null || phase === null) return;
  const store = agentPhaseStore.getState();
  const timer = idleTimers.get(id);
  if (timer) clearTimeout(timer);
  idleTimers.delete(id);
  if (phase === "exited") {
    store.clear(id);
    const leaf = leafForPty(id);
    if (leaf) scheduleHiddenRelease(sessions.get(leaf)!);
    return;
  }
  if (typeof payload.agent === "string" && payload.agent) store.setAgent(id, payload.agent);
  store.setPhase(id, phase);
  if (phase === "finished")
    idleTimers.set(
      id,
      setTimeout(() => {
        idleTimers.delete(id);
        agentPhaseStore.getState().setPhase(id, "idle");
      }, T.idle),
    );
}

// What end-to-end tests look at.
export const engineInternals = {
  slotCount: () => slots.length,
  sessionCount: () => sessions.size,
  setHostName: (name: string | null) => (hostName = name),
  tap(leafId: string, fn: ((bytes: Uint8Array) => void) | null) {
    sessionOf(leafId).tap = fn;
  },
  tapInput(leafId: string, fn: ((text: string) => void) | null) {
    sessionOf(leafId).inputTap = fn;
  },
  screenText(leafId: string): string {
    const s = sessions.get(leafId);
    const slot = s && slotHolding(s);
    if (!slot) return "";
    const buffer = slot.term.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\n");
  },
  isAltScreen: (leafId: string) => {
    const s = sessions.get(leafId);
    return isAlt(s && slotHolding(s));
  },
  hasSlot: (leafId: string) => !!sessions.get(leafId)?.hasSlot,
  // One option of the xterm.js view showing the pane.
  viewOption(leafId: string, name: "letterSpacing" | "fontSize" | "fontFamily"): unknown {
    const s = sessions.get(leafId);
    const slot = s && slotHolding(s);
    return slot ? slot.term.options[name] : undefined;
  },
  // Writes into the pane's view as its output does; `done` runs once xterm.js has parsed it
  // (and everything written before it).
  viewWrite(leafId: string, data: Uint8Array | string, done?: () => void): boolean {
    const s = sessions.get(leafId);
    const slot = s && slotHolding(s);
    if (!slot) return false;
    slot.term.write(data, done);
    return true;
  },
  // Input as if typed into the pane's view.
  type(leafId: string, text: string): boolean {
    const s = sessions.get(leafId);
    const slot = s && slotOf(s);
    if (!slot) return false;
    slot.term.input(text, true);
    return true;
  },
  webgl: () => slots.map((slot) => slot.webglAddon !== null),
};
