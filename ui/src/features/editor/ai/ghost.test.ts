// @vitest-environment happy-dom
// The completion controller in a real editor view, with fake timers and a fake model.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { aiCompletion, ghostOf, type AiCompleteOptions } from "./ghost";

let view: EditorView;
let requests: string[];
let answer: string;
let trigger = "auto";
let trig: (v: EditorView) => void;

function make(doc: string, path = "/w/a.ts") {
  const o: AiCompleteOptions = {
    getPrefs: () => ({ ready: true, trigger }),
    getPath: () => path,
    getLanguage: () => "ts",
    getIndent: () => ({ kind: "spaces", width: 2 }),
    refusesPath: (p) => /(^|\/)(\.env|id_ed25519)$/.test(p),
    request: async ({ prompt }) => (requests.push(prompt), answer),
  };
  const ai = aiCompletion(o);
  trig = ai.trigger;
  view = new EditorView({ state: EditorState.create({ doc, extensions: [ai.extension], selection: { anchor: doc.length } }), parent: document.body });
}
const type = (text: string) => {
  const at = view.state.selection.main.head;
  view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, userEvent: "input.type" });
};
const press = (key: string, mod = false) => view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: mod, bubbles: true, cancelable: true }));

beforeEach(() => {
  vi.useFakeTimers();
  requests = [];
  answer = "";
  trigger = "auto";
});
afterEach(() => {
  view.destroy();
  vi.useRealTimers();
});

test("a request 350 ms after typing; Tab accepts and the next one follows 80 ms later", async () => {
  make("const total = ");
  answer = "sum(a, b);";
  type("s");
  await vi.advanceTimersByTimeAsync(340);
  expect(requests).toHaveLength(0);
  await vi.advanceTimersByTimeAsync(20);
  expect(requests).toHaveLength(1);
  expect(ghostOf(view)).toEqual({ from: 15, text: "um(a, b);" });
  // Typing the suggested characters consumes them.
  type("u");
  expect(ghostOf(view)).toEqual({ from: 16, text: "m(a, b);" });
  press("Tab");
  expect(view.state.doc.toString()).toBe("const total = sum(a, b);");
  expect(ghostOf(view)).toBeNull();
  answer = "";
  // The accept replaced the request the typed "u" had scheduled by one 80 ms away.
  await vi.advanceTimersByTimeAsync(70);
  expect(requests).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(20);
  expect(requests).toHaveLength(2);
  await vi.advanceTimersByTimeAsync(1000);
  expect(requests).toHaveLength(2);
});

test("Mod-ArrowRight takes one word; Escape dismisses", async () => {
  make("let greeting = ");
  answer = "hello world";
  type('"');
  await vi.advanceTimersByTimeAsync(400);
  expect(ghostOf(view)?.text).toBe("hello world");
  press("ArrowRight", true);
  expect(view.state.doc.toString()).toBe('let greeting = "hello');
  expect(ghostOf(view)?.text).toBe(" world");
  press("Escape");
  expect(ghostOf(view)).toBeNull();
});

test("nothing before an identifier character or in manual mode, unless triggered", async () => {
  make("x = foo");
  answer = "bar";
  view.dispatch({ selection: { anchor: 4 } });
  view.dispatch({ changes: { from: 4, insert: " " }, selection: { anchor: 5 }, userEvent: "input.type" });
  await vi.advanceTimersByTimeAsync(1000);
  expect(requests).toHaveLength(0);
  trigger = "manual";
  view.dispatch({ selection: { anchor: view.state.doc.length } });
  type(" +");
  await vi.advanceTimersByTimeAsync(1000);
  expect(requests).toHaveLength(0);
  trig(view);
  await vi.advanceTimersByTimeAsync(0);
  expect(requests).toHaveLength(1);
  // The same place again is answered from the cache.
  view.dispatch({ effects: [] });
  trig(view);
  await vi.advanceTimersByTimeAsync(0);
  expect(requests).toHaveLength(1);
});

test.each(["/w/.env", "/home/u/.ssh/id_ed25519"])("%s sends nothing, even when triggered", async (path) => {
  make("SECRET=abc", path);
  answer = "leak";
  type("d");
  await vi.advanceTimersByTimeAsync(1000);
  trig(view);
  await vi.advanceTimersByTimeAsync(0);
  expect(requests).toEqual([]);
  expect(ghostOf(view)).toBeNull();
});
