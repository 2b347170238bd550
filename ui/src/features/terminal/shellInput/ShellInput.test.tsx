// @vitest-environment happy-dom
import { EditorView } from "@codemirror/view";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../platform/testing/hostBridge";
import { ghostTail } from "./ghost";
import { ShellInput } from "./ShellInput";

// The engine's side of the input: drafts, focus hook, the terminal's selection, block selection
// and the pane's mode with its listeners.
const { clearBlockSelection, drafts, pane } = vi.hoisted(() => ({
  clearBlockSelection: vi.fn(() => true),
  drafts: new Map<string, string>(),
  pane: { mode: "prompt" as "prompt" | "running" | "alt", listeners: new Set<() => void>() },
}));
vi.mock("../engine", () => ({
  clearBlockSelection,
  blockModeOf: () => pane.mode,
  subscribeBlockMode: (_leaf: string, listener: () => void) => {
    pane.listeners.add(listener);
    return () => void pane.listeners.delete(listener);
  },
  getInputDraft: (leaf: string) => drafts.get(leaf) ?? "",
  setInputDraft: (leaf: string, text: string) => void drafts.set(leaf, text),
  registerInputFocus: () => {},
  setInputActive: () => {},
  getSelection: () => null,
  fontOptions: () => ({ fontFamily: "monospace", fontWeight: "normal", fontSize: 14 }),
  subscribeTerminalLook: () => () => {},
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: RecordingBridge;
let host: HTMLElement;
let root: Root;
const submitted: string[] = [];
let interrupts = 0;

beforeEach(() => {
  vi.useFakeTimers();
  submitted.length = 0;
  interrupts = 0;
  clearBlockSelection.mockClear();
  drafts.clear();
  pane.mode = "prompt";
  pane.listeners.clear();
  bridge = installHostBridge({
    answers: {
      history_commands: ["git", "ls"],
      history_suggest: (a: Record<string, unknown>) => (String(a.line).startsWith("git s") ? "git status" : null),
      history_list: (a: Record<string, unknown>) => (a.query === "none" ? [] : ["git status", "git log", "ls -la"]),
    },
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  bridge.remove();
  vi.useRealTimers();
});

async function mount(mode: "prompt" | "running" = "prompt", focused = false) {
  pane.mode = mode;
  await act(async () =>
    root.render(<ShellInput leafId="t1" focused={focused} onSubmit={(t) => submitted.push(t)} onInterrupt={() => (interrupts += 1)} getCwd={() => null} />),
  );
  const view = EditorView.findFromDOM(host.querySelector<HTMLElement>(".cm-editor")!)!;
  return view;
}

const type = (view: EditorView, text: string) =>
  act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: text }, selection: { anchor: view.state.doc.length + text.length } }));
const key = (view: EditorView, k: string, mods: KeyboardEventInit = {}) =>
  act(() => void view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...mods })));
const switchMode = (mode: "prompt" | "running" | "alt") =>
  act(() => {
    pane.mode = mode;
    pane.listeners.forEach((listener) => listener());
  });
const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const suggests = () => bridge.calls.filter((c) => c.command === "history_suggest").map((c) => c.args.line);

describe("the shell input", () => {
  test("the ghost is asked 70 ms after the last change, stays while it extends the text, and shows only at the end", async () => {
    const view = await mount();
    await type(view, "git");
    await settle(50);
    await type(view, " s");
    await settle(69);
    expect(suggests()).toEqual([]);
    await settle(1);
    await settle();
    expect(suggests()).toEqual(["git s"]);
    expect(ghostTail(view.state)).toBe("tatus");
    await act(() => view.dispatch({ selection: { anchor: 1 } }));
    expect(ghostTail(view.state)).toBe("");
    await act(() => view.dispatch({ selection: { anchor: view.state.doc.length } }));
    await type(view, "t");
    expect(ghostTail(view.state)).toBe("atus");
    await type(view, "x");
    expect(ghostTail(view.state)).toBe("");
  });

  test("ArrowRight takes the ghost before anything else; Enter then submits and records the line", async () => {
    const view = await mount();
    await type(view, "git s");
    await settle(80);
    await key(view, "ArrowRight");
    expect(view.state.doc.toString()).toBe("git status");
    await key(view, "Enter");
    expect(submitted).toEqual(["git status"]);
    expect(view.state.doc.toString()).toBe("");
    expect(bridge.calls.find((c) => c.command === "history_record")?.args).toEqual({ command: "git status" });
  });

  test("Enter on blanks sends nothing; Shift-Enter breaks the line; Ctrl-c interrupts and clears", async () => {
    const view = await mount();
    await type(view, "   ");
    await key(view, "Enter");
    expect(submitted).toEqual([]);
    await act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: "echo a" }, selection: { anchor: 6 } }));
    await key(view, "Enter", { shiftKey: true });
    await type(view, "echo b");
    await key(view, "Enter");
    expect(submitted).toEqual(["echo a\necho b"]);
    await type(view, "sleep 9");
    await key(view, "c", { ctrlKey: true });
    expect(interrupts).toBe(1);
    expect(view.state.doc.toString()).toBe("");
  });

  test("the history popover: ArrowUp opens it, moves, Enter applies without running; ArrowUp with no history opens nothing", async () => {
    const view = await mount();
    await key(view, "ArrowUp");
    await settle();
    const items = () => [...document.querySelectorAll(".cm-history-item")].map((e) => [e.textContent?.replace("◷", ""), e.getAttribute("aria-selected")]);
    expect(items()).toEqual([
      ["git status", "true"],
      ["git log", "false"],
      ["ls -la", "false"],
    ]);
    await key(view, "ArrowDown");
    await key(view, "ArrowUp");
    await key(view, "ArrowUp");
    await key(view, "ArrowDown");
    await key(view, "Enter");
    expect(view.state.doc.toString()).toBe("git log");
    expect(submitted).toEqual([]);
    expect(document.querySelector(".cm-history-popover")).toBeNull();
    await act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: "none" } }));
    await key(view, "ArrowUp");
    await settle();
    expect(document.querySelector(".cm-history-popover")).toBeNull();
  });

  test("Escape closes the popover first and clears the block selection only when nothing else took it", async () => {
    const view = await mount();
    await key(view, "ArrowUp");
    await settle();
    await key(view, "Escape");
    expect(document.querySelector(".cm-history-popover")).toBeNull();
    expect(clearBlockSelection).not.toHaveBeenCalled();
    await key(view, "Escape");
    expect(clearBlockSelection).toHaveBeenCalledTimes(1);
  });

  test("while a command runs the input is inert and dimmed; the placeholder names the switch key", async () => {
    const view = await mount("running");
    const frame = host.querySelector(".shell-input")!;
    const editor = host.querySelector<HTMLElement>(".shell-input-editor")!;
    expect([frame.classList.contains("dimmed"), editor.inert]).toEqual([true, true]);
    expect(host.querySelector(".cm-placeholder")?.textContent).toBe("Run a command  -  ↑ history  Ctrl+U switch to AI");
    await switchMode("prompt");
    expect([frame.classList.contains("dimmed"), editor.inert, view.hasFocus]).toEqual([false, false, false]);
    await switchMode("alt");
    expect([frame.classList.contains("dimmed"), editor.inert]).toEqual([true, true]);
  });

  test("back at the prompt the input of the focused pane takes the focus, once per return", async () => {
    const view = await mount("prompt", true);
    expect(view.hasFocus).toBe(true);
    const focus = vi.spyOn(view, "focus");
    for (const mode of ["running", "alt", "prompt", "running", "prompt", "prompt"] as const) {
      if (mode !== "prompt") view.contentDOM.blur();
      await switchMode(mode);
    }
    expect(view.hasFocus).toBe(true);
    expect(focus).toHaveBeenCalledTimes(2);
  });
});
