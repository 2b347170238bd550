// In-page measurements of the editor for bench/editor_bench.mjs, each against a bare CodeMirror
// view with the same language in the same page and run: a file opened in an editor tab until its
// first lines are painted (a file past the read limit through "Open anyway"), and keystrokes
// until the frame that shows them. Loaded by the test handle.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

import { native } from "../../platform/native";
import { textOf } from "../../platform/native/replies/files";
import { tabsStore } from "../../workspace/tabs/useTabs";
import { COLOURING_LIMIT } from "./document";
import { modeFor } from "./modes";

const frame = () => new Promise<number>((r) => (requestAnimationFrame(() => r(performance.now())), setTimeout(() => r(performance.now()), 1000)));
const percentile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))] ?? 0;
const editorOf = (path: string) => `[data-editor-path="${CSS.escape(path)}"]`;

// Resolves once `probe` holds, looked at on every change of the page: a look once per frame
// would find a view built after that frame's callbacks a whole frame late, where the bare
// view, built by the timed code itself, is found at once.
function seen<T>(probe: () => T | null | undefined, what: string, timeoutMs = 120_000): Promise<T> {
  const hit = probe();
  if (hit) return Promise.resolve(hit);
  return new Promise<T>((resolve, reject) => {
    const done = () => {
      observer.disconnect();
      clearTimeout(timer);
    };
    const observer = new MutationObserver(() => {
      const found = probe();
      if (!found) return;
      done();
      resolve(found);
    });
    const timer = setTimeout(() => {
      done();
      reject(new Error(`${what} did not happen`));
    }, timeoutMs);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-doc-state", "hidden"] });
  });
}

// Opens `path` in an editor tab until its first line is painted. A file past the read limit
// is opened with "Open anyway", timed from that press.
export async function openUntilPainted(path: string): Promise<{ paintMs: number; colouredMs: number | null; forced: boolean }> {
  let start = performance.now();
  tabsStore.getState().openFileTab(path, true);
  const q = editorOf(path);
  let forced = false;
  await seen(() => document.querySelector(`${q}[data-doc-state=ready] .cm-line, ${q}[data-doc-state=toolarge] [data-nontext] button`), "the first paint");
  const open = document.querySelector<HTMLButtonElement>(`${q}[data-doc-state=toolarge] [data-nontext] button`);
  if (open) {
    forced = true;
    start = performance.now();
    open.click();
    await seen(() => document.querySelector(`${q}[data-doc-state=ready] .cm-line`), "the forced open");
  }
  await frame();
  const paintMs = performance.now() - start;
  // The language loads after the first paint: the coloured paint is timed as well.
  const colourBy = performance.now() + 5000;
  while (!document.querySelector(`${q} .cm-line span`) && performance.now() < colourBy) await frame();
  const colouredMs = document.querySelector(`${q} .cm-line span`) ? performance.now() - start : null;
  return { paintMs, colouredMs, forced };
}

let bare: EditorView | null = null;
let bareHost: HTMLElement | null = null;

// The peer: the same file read with the same call, shown in a bare view with the language.
export async function bareUntilPainted(path: string): Promise<{ paintMs: number }> {
  unmountBare();
  const start = performance.now();
  const read = await native.readFile(path, true);
  const text = textOf(read) ?? "";
  const mode = read.size > COLOURING_LIMIT ? null : modeFor(path, null);
  const language = mode ? await mode.load() : [];
  bareHost = document.createElement("div");
  bareHost.setAttribute("data-bench-bare", "");
  Object.assign(bareHost.style, { position: "fixed", inset: "40px", zIndex: "9999", background: "#111" });
  document.body.append(bareHost);
  bare = new EditorView({ state: EditorState.create({ doc: text, extensions: [language] }), parent: bareHost });
  await seen(() => bareHost?.querySelector(".cm-line"), "the bare paint");
  await frame();
  return { paintMs: performance.now() - start };
}

export function unmountBare(): void {
  bare?.destroy();
  bareHost?.remove();
  bare = null;
  bareHost = null;
}

// `count` typed characters at the end of the first line, each timed until the frame after it.
async function keystrokes(view: EditorView, count: number) {
  const times: number[] = [];
  const at = view.state.doc.line(1).to;
  view.dispatch({ selection: { anchor: at } });
  await frame();
  for (let i = 0; i < count; i += 1) {
    const start = performance.now();
    view.dispatch(view.state.replaceSelection("x"), { userEvent: "input.type", scrollIntoView: true });
    await frame();
    times.push(performance.now() - start);
  }
  return { p50Ms: percentile(times, 0.5), p95Ms: percentile(times, 0.95) };
}

export function editorKeystrokes(path: string, count = 100) {
  const dom = document.querySelector<HTMLElement>(`${editorOf(path)} .cm-editor`);
  const view = dom ? EditorView.findFromDOM(dom) : null;
  if (!view) throw new Error(`no editor shows ${path}`);
  return keystrokes(view, count);
}

export function bareKeystrokes(count = 100) {
  if (!bare) throw new Error("no bare view");
  return keystrokes(bare, count);
}
