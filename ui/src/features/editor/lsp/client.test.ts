// @vitest-environment happy-dom
// The protocol client and the transport's answers against a server in memory, and document
// sync from a real editor view.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, test, vi } from "vitest";

import { TorvanelLspClient } from "./client";
import { formatWith, lspExtension } from "./extension";
import { offsetOf } from "./positions";
import { MemoryTransport } from "./testTransport";
import { Text } from "@codemirror/state";

const open = (t = new MemoryTransport()) => ({
  t,
  c: new TorvanelLspClient(t, { rootUri: "file:///p", workspaceFolders: [{ uri: "file:///p", name: "p" }], processId: 7 }),
});
const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => vi.useRealTimers());

describe("server requests are answered by the transport", () => {
  test.each([
    [
      { id: 5, method: "workspace/configuration", params: { items: [{}, {}, {}] } },
      { id: 5, result: [null, null, null] },
    ],
    [
      { id: "s1", method: "client/registerCapability", params: {} },
      { id: "s1", result: null },
    ],
    [
      { id: 6, method: "x" },
      { id: 6, error: { code: -32601, message: "unhandled method x" } },
    ],
  ])("%j", async (request, answer) => {
    const { t } = open();
    t.fromServer({ jsonrpc: "2.0", ...request });
    expect(t.sent.at(-1)).toEqual({ jsonrpc: "2.0", ...answer });
  });
});

describe("the client", () => {
  test("initialize, then initialized; a request unanswered for 10 s times out and is forgotten", async () => {
    vi.useFakeTimers();
    const { t, c } = open();
    expect(t.sent[0]).toMatchObject({ id: 0, method: "initialize", params: { processId: 7, rootUri: "file:///p", initializationOptions: null } });
    await vi.advanceTimersByTimeAsync(0);
    expect(c.ready).toBe(true);
    expect(t.methods()).toEqual(["initialize", "initialized"]);
    const hover = c.request("textDocument/hover", {});
    const failed = expect(hover).rejects.toThrow("Request textDocument/hover timed out");
    expect(c.pendingCount).toBe(1);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(c.pendingCount).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    expect(c.pendingCount).toBe(0);
  });

  test("each request times out 10 s after its own send, whatever was sent or answered before it", async () => {
    vi.useFakeTimers();
    const { t, c } = open();
    await vi.advanceTimersByTimeAsync(0);
    const answered = c.request("a", {});
    await vi.advanceTimersByTimeAsync(4_000);
    const late = c.request("b", {});
    const failed = expect(late).rejects.toThrow("Request b timed out");
    t.fromServer({ jsonrpc: "2.0", id: t.sent.at(-2)?.id, result: 1 });
    expect(await answered).toBe(1);
    // The first request's deadline passes with the second still in time.
    await vi.advanceTimersByTimeAsync(9_999);
    expect(c.pendingCount).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    expect(c.pendingCount).toBe(0);
  });

  test("errors, a closed connection and a closed client reject", async () => {
    const { t, c } = open();
    await c.initialized;
    const a = c.request("a", {});
    t.fromServer({ jsonrpc: "2.0", id: 1, error: { code: 1, message: "nope" } });
    await expect(a).rejects.toThrow("nope");
    const b = c.request("b", {});
    t.exit();
    await expect(b).rejects.toThrow("Connection closed");
    c.close();
    await expect(c.request("c", {})).rejects.toThrow("Client closed");
    expect(t.killed).toBe(1);
  });

  test("the diagnostics cache keeps 256 URIs, wakes waiters and empties on close", async () => {
    vi.useFakeTimers();
    const { t, c } = open();
    const waiting = c.onDiagnostics("file:///u0", 5000);
    for (let i = 0; i <= 256; i++)
      t.fromServer({ jsonrpc: "2.0", method: "textDocument/publishDiagnostics", params: { uri: `file:///u${i}`, diagnostics: [{ message: String(i) }] } });
    expect(await waiting).toEqual([{ message: "0" }]);
    expect(c.getDiagnostics("file:///u0")).toBeUndefined();
    expect(c.getDiagnostics("file:///u1")).toBeDefined();
    expect(c.getDiagnostics("file:///u256")).toBeDefined();
    const late = c.onDiagnostics("file:///never", 1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await late).toBeNull();
    const closing = c.onDiagnostics("file:///other", 5000);
    c.textDocumentDidClose("file:///other");
    expect(await closing).toEqual([]);
  });
});

describe("document sync from an editor", () => {
  test("didOpen at version 0, then one didChange per change from version 1 that rebuilds the text", async () => {
    const { t, c } = open();
    t.answers.initialize = { capabilities: {} };
    let opened = false;
    const view = new EditorView({
      parent: document.body,
      state: EditorState.create({
        doc: "let a = 1;\n",
        extensions: lspExtension({
          client: c,
          uri: "file:///p/a.ts",
          path: "/p/a.ts",
          root: "/p",
          languageId: "typescript",
          isOpen: () => opened,
          markOpen: () => void (opened = true),
          renderMarkdown: () => () => {},
          openFile: () => {},
        }).extension,
      }),
    });
    await c.initialized;
    await flush();
    expect(t.sent.find((m) => m.method === "textDocument/didOpen")).toMatchObject({
      params: { textDocument: { version: 0, text: "let a = 1;\n", languageId: "typescript" } },
    });
    let server = "let a = 1;\n";
    const edits = [
      [{ from: 0, to: 3, insert: "const" }],
      [
        { from: 0, insert: "// x\n" },
        { from: 11, insert: " + 2" },
      ],
      [{ from: 3, to: 20, insert: "😀\n" }],
    ];
    for (const changes of edits) view.dispatch({ changes });
    const sent = t.sent.filter((m) => m.method === "textDocument/didChange") as {
      params: { textDocument: { version: number }; contentChanges: { range: never; text: string }[] };
    }[];
    expect(sent.map((m) => m.params.textDocument.version)).toEqual([1, 2, 3]);
    for (const m of sent)
      for (const ch of m.params.contentChanges) {
        const d = Text.of(server.split("\n"));
        const { start, end } = ch.range as { start: never; end: never };
        server = server.slice(0, offsetOf(d, start)!) + ch.text + server.slice(offsetOf(d, end)!);
      }
    expect(server).toBe(view.state.doc.toString());
    view.destroy();
  });
});

describe("formatting through the server", () => {
  const edit = { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 4 } }, newText: "let" };
  async function ready(capabilities: Record<string, unknown>) {
    const { t, c } = open();
    t.answers.initialize = { capabilities };
    await c.initialized;
    const view = new EditorView({ parent: document.body, state: EditorState.create({ doc: "var  x = 1;\n" }) });
    return { t, c, view };
  }
  test("applied when the text is unchanged; dropped after typing; unsupported without the capability", async () => {
    const a = await ready({ documentFormattingProvider: true });
    a.t.answers["textDocument/formatting"] = [edit];
    expect(await formatWith(a.view, a.c, "file:///p/a.ts")).toBe("done");
    expect(a.view.state.doc.toString()).toBe("let x = 1;\n");
    // Typing while the server formats wins.
    delete a.t.answers["textDocument/formatting"];
    const pending = formatWith(a.view, a.c, "file:///p/a.ts");
    a.view.dispatch({ changes: { from: 0, insert: "//\n" } });
    const sent = a.t.sent.at(-1) as { id: number };
    a.t.fromServer({ jsonrpc: "2.0", id: sent.id, result: [edit] });
    expect(await pending).toBe("done");
    expect(a.view.state.doc.toString()).toBe("//\nlet x = 1;\n");
    const b = await ready({});
    expect(await formatWith(b.view, b.c, "file:///p/a.ts")).toBe("unsupported");
  });
  test("a selection without range formatting falls back to the whole document", async () => {
    const a = await ready({ documentFormattingProvider: true });
    a.t.answers["textDocument/formatting"] = [edit];
    await formatWith(a.view, a.c, "file:///p/a.ts", { from: 0, to: 3 });
    expect(a.t.methods()).toContain("textDocument/formatting");
    const b = await ready({ documentFormattingProvider: true, documentRangeFormattingProvider: true });
    b.t.answers["textDocument/rangeFormatting"] = [];
    await formatWith(b.view, b.c, "file:///p/a.ts", { from: 0, to: 3 });
    expect(b.t.sent.at(-1)).toMatchObject({
      method: "textDocument/rangeFormatting",
      params: { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 3 } }, options: { insertSpaces: true } },
    });
  });
});
