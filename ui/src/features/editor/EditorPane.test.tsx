// @vitest-environment happy-dom
// The editor tab against a scripted back end: what a save, a reload and a formatter do while
// the user keeps typing.
import { EditorView } from "@codemirror/view";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { editorHandle } from "../../workspace/tabs/editorHandles";
import { createTabsModel } from "../../workspace/tabs/tabsModel";
import type { EditorTab } from "../../workspace/tabs/types";
import { EditorPane } from "./EditorPane";
import { followApprovals } from "./reloads";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let container: HTMLDivElement;
let disk: Map<string, { content: string; mtime: number }>;
const dirtyReports: boolean[] = [];

beforeEach(() => {
  host = new FakeHost();
  installFakeHost(host);
  disk = new Map();
  dirtyReports.length = 0;
  host.answers.fs_read_file = (p: unknown) => {
    const f = disk.get((p as { path: string }).path);
    if (!f) throw new Error("No such file or directory (os error 2)");
    return { kind: "text", content: f.content, size: f.content.length, mtime: f.mtime };
  };
  host.answers.fs_stat = (p: unknown) => ({ mtime: disk.get((p as { path: string }).path)?.mtime ?? 0 });
  host.answers.fs_write_file = (p: unknown) => {
    const { path, content } = p as { path: string; content: string };
    const mtime = (disk.get(path)?.mtime ?? 0) + 1;
    disk.set(path, { content, mtime });
    return mtime;
  };
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  installFakeHost(undefined);
  usePreferencesStore.setState({ editorFormatOnSave: false, editorFormatter: "lsp" });
});

async function open(path: string, content: string): Promise<EditorView> {
  disk.set(path, { content, mtime: 1 });
  const tab: EditorTab = { id: 7, kind: "editor", spaceId: "s", title: "x", path, dirty: false, preview: false };
  await act(async () => root.render(<EditorPane tab={tab} active onDirtyChange={(_, d) => dirtyReports.push(d)} onSetMarkdownView={() => {}} />));
  await vi.waitFor(() => expect(container.querySelector(".cm-content")).not.toBeNull());
  return EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement)!;
}

const typeAtEnd = (view: EditorView, text: string) => act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: text } }));
const handle = () => editorHandle(7)!;

test("typing during a slow save leaves the document dirty; the next save writes the rest", async () => {
  const view = await open("/w/a.txt", "one\n");
  const write = host.answers.fs_write_file as (p: unknown) => unknown;
  let release!: () => void;
  host.answers.fs_write_file = (p: unknown) => new Promise((r) => (release = () => r(write(p))));
  typeAtEnd(view, "two\n");
  const saving = handle().save();
  await vi.waitFor(() => expect(release).toBeTypeOf("function"));
  typeAtEnd(view, "three\n");
  await act(async () => (release(), await saving));
  expect(disk.get("/w/a.txt")!.content).toBe("one\ntwo\n");
  expect(dirtyReports.at(-1)).toBe(true);
  host.answers.fs_write_file = write;
  await act(async () => void (await handle().save()));
  expect(disk.get("/w/a.txt")!.content).toBe("one\ntwo\nthree\n");
  expect(dirtyReports.at(-1)).toBe(false);
});

test("a dirty document refuses a reload; a clean one takes the disk's text", async () => {
  const view = await open("/w/a.txt", "one\n");
  disk.set("/w/a.txt", { content: "outside\n", mtime: 5 });
  typeAtEnd(view, "mine");
  const reads = host.calls.filter((c) => c.command === "fs_read_file").length;
  expect(await handle().reload()).toBe(false);
  expect(host.calls.filter((c) => c.command === "fs_read_file").length).toBe(reads);
  expect(view.state.doc.toString()).toBe("one\nmine");
  act(() => void handle().undo());
  await act(async () => expect(await handle().reload()).toBe(true));
  expect(view.state.doc.toString()).toBe("outside\n");
  expect(dirtyReports.at(-1)).toBe(false);
});

test("an approved AI change reloads a clean editor of its path once; a dirty one keeps the user's text", async () => {
  const view = await open("/w/a.ts", "one\n");
  const tabs = createTabsModel({ terminal: { dispose() {}, whenReady: async () => {}, submit: () => true, sleep: async () => {} } });
  const stop = followApprovals(tabs);
  const reads = () => host.calls.filter((c) => c.command === "fs_read_file").length;
  const change = (approvalId: string, path = "/w/a.ts") =>
    tabs.getState().openAiDiffTab({ path, originalContent: "", proposedContent: "", approvalId, isNewFile: false });
  change("ap-other", "/w/b.ts");
  change("ap-rejected");
  change("ap1");
  disk.set("/w/a.ts", { content: "two\n", mtime: 2 });
  const before = reads();
  await act(async () => {
    tabs.getState().setAiDiffStatus("ap-other", "approved");
    tabs.getState().setAiDiffStatus("ap-rejected", "rejected");
  });
  expect(reads()).toBe(before);
  await act(async () => tabs.getState().setAiDiffStatus("ap1", "approved"));
  await vi.waitFor(() => expect(view.state.doc.toString()).toBe("two\n"));
  const dirty = () => container.querySelector(".tv-editor")!.hasAttribute("data-dirty");
  expect(dirty()).toBe(false);
  // Later changes of the tabs do not count the same approval again.
  const after = reads();
  await act(async () => void change("ap2"));
  expect(reads()).toBe(after);

  typeAtEnd(view, "mine");
  disk.set("/w/a.ts", { content: "three\n", mtime: 3 });
  await act(async () => tabs.getState().setAiDiffStatus("ap2", "approved"));
  expect(view.state.doc.toString()).toBe("two\nmine");
  expect(dirty()).toBe(true);
  stop();
});

test("a formatter's text is adopted only when the document did not change since the save", async () => {
  usePreferencesStore.setState({ editorFormatOnSave: true, editorFormatter: "prettier" });
  let typeDuringRun: (() => void) | null = null;
  host.answers.shell_run_command = () => {
    typeDuringRun?.();
    disk.set("/w/a.js", { content: "x = 1;\n", mtime: 50 });
    return { exit_code: 0, stdout: "", stderr: "", timed_out: false, truncated: false };
  };
  const view = await open("/w/a.js", "x=1\n");
  typeAtEnd(view, " ");
  await act(async () => void (await handle().save()));
  expect(host.calls.find((c) => c.command === "shell_run_command")?.payload).toMatchObject({
    command: "'prettier' '--write' '/w/a.js'",
    cwd: "/w",
    timeoutSecs: 20,
  });
  expect(view.state.doc.toString()).toBe("x = 1;\n");
  expect(dirtyReports.at(-1)).toBe(false);

  typeDuringRun = () => view.dispatch({ changes: { from: 0, insert: "// kept\n" } });
  typeAtEnd(view, "y");
  await act(async () => void (await handle().save()));
  expect(view.state.doc.toString()).toBe("// kept\nx = 1;\ny");
  expect(dirtyReports.at(-1)).toBe(true);
});

test("the context menu: language items wait for a server, the relative path only under the space's root", async () => {
  await open("/w/src/a.ts", "x\n");
  const menuOf = async () => {
    const host = container.querySelector(".tv-editor-host")!;
    await act(async () => void host.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 })));
    const items = [...container.querySelectorAll<HTMLButtonElement>("[data-editor-menu] [role=menuitem]")];
    return Object.fromEntries(items.map((b) => [b.dataset.menuItem, b.disabled]));
  };
  const outside = await menuOf();
  expect(outside).toMatchObject({ paste: false, "copy-path": false, definition: true, references: true, rename: true, format: false, undo: false });
  expect("copy-relative-path" in outside).toBe(false);
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(container.querySelector("[data-editor-menu]")).toBeNull();
});
