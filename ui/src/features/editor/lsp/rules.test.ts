// The language client's pure rules: URIs, positions (UTF-16), incremental changes,
// diagnostics, completion items, workspace edits, locations and the choice of a server.
import { ChangeSet, Text } from "@codemirror/state";
import { describe, expect, test } from "vitest";

import { contentChanges } from "./changes";
import { applyEdits, filterItems, type CompletionItem } from "./completion";
import { countOf, toEditorDiagnostics } from "./diagnostics";
import { editsFor } from "./edits";
import { hoverMarkdown } from "./hover";
import { placeLabels, placesOf } from "./locations";
import { offsetOf, positionOf } from "./positions";
import { backoffMs, choosePreset, customPresets, isBlocked, type ServerPreset } from "./presets";
import { pathToUri, uriToPath } from "./uri";

const doc = (s: string) => Text.of(s.split("\n"));
const pos = (line: number, character: number) => ({ line, character });
const range = (l1: number, c1: number, l2: number, c2: number) => ({ start: pos(l1, c1), end: pos(l2, c2) });

describe("document URIs", () => {
  test.each([
    ["/home/u/my project/#1.ts", "file:///home/u/my%20project/%231.ts"],
    ["/a/@scope+x/b:c.ts", "file:///a/%40scope+x/b:c.ts"],
    ["/a/100%/ü.ts", "file:///a/100%25/%C3%BC.ts"],
  ])("%s ↔ %s", (path, uri) => {
    expect(pathToUri(path)).toBe(uri);
    expect(uriToPath(uri)).toBe(path);
  });
  test("backslashes and a drive letter", () => {
    expect(pathToUri("C:\\src\\a b.ts")).toBe("file:///C:/src/a%20b.ts");
    expect(uriToPath("file:///C:/src/a%20b.ts")).toBe("C:/src/a b.ts");
  });
});

describe("positions count UTF-16 units within a line", () => {
  // "😀" is two UTF-16 units; "é" one.
  const text = doc("a😀b\né\n");
  test.each([
    [pos(0, 0), 0],
    [pos(0, 3), 3], // after the emoji: "b"
    [pos(0, 99), 4], // past the line's end: its end
    [pos(1, 1), 6],
    [pos(2, 0), 7], // the empty last line
    [pos(3, 0), 7], // one past the last line at character 0: the end
    [pos(4, 0), null],
    [pos(-1, 0), null],
    [{ line: 0.5, character: 0 }, null],
  ])("%j → %s", (p, offset) => expect(offsetOf(text, p)).toBe(offset));
  test("offsets back to positions", () => {
    expect(positionOf(text, 3)).toEqual(pos(0, 3));
    expect(positionOf(text, 6)).toEqual(pos(1, 1));
    expect(positionOf(text, 99)).toEqual(pos(2, 0));
  });
});

// Applies protocol changes, in the order given, to a plain string.
function applyInOrder(before: string, changes: ReturnType<typeof contentChanges>): string {
  let text = before;
  for (const c of changes) {
    const d = doc(text);
    const from = offsetOf(d, c.range.start)!;
    const to = offsetOf(d, c.range.end)!;
    text = text.slice(0, from) + c.text + text.slice(to);
  }
  return text;
}

describe("incremental changes, last first, rebuild the new text", () => {
  const before = "one\ntwo😀\nthree\n";
  test.each([
    ["an insertion", [{ from: 0, insert: "zero\n" }]],
    ["a deletion across lines", [{ from: 2, to: 9 }]],
    [
      "three edits at once",
      [
        { from: 0, to: 1, insert: "O" },
        { from: 6, to: 8, insert: "🙂🙂" },
        { from: 15, insert: "!\n" },
      ],
    ],
    ["replacing everything", [{ from: 0, to: before.length, insert: "x" }]],
  ])("%s", (_name, spec) => {
    const set = ChangeSet.of(spec, before.length);
    const changes = contentChanges(doc(before), set);
    expect(changes.map((c) => c.range.start.line * 1000 + c.range.start.character)).toEqual(
      [...changes.map((c) => c.range.start.line * 1000 + c.range.start.character)].sort((a, b) => b - a),
    );
    expect(applyInOrder(before, changes)).toBe(set.apply(doc(before)).toString());
  });
});

describe("diagnostics", () => {
  test("severities, unplaceable ones dropped, sorted by start, counted", () => {
    const list = [
      { range: range(1, 0, 1, 3), severity: 2, message: "warn" },
      { range: range(0, 1, 0, 2), severity: 1, message: "err" },
      { range: range(0, 0, 0, 1), severity: 3, message: "info" },
      { range: range(0, 0, 0, 1), severity: 4, message: "hint" },
      { range: range(9, 0, 9, 1), severity: 1, message: "off the end" },
      { range: range(1, 2, 0, 0), severity: 1, message: "backwards" },
    ];
    const out = toEditorDiagnostics(doc("abc\ndef"), list);
    expect(out.map((d) => [d.from, d.to, d.severity, d.message])).toEqual([
      [0, 1, "info", "info"],
      [0, 1, "info", "hint"],
      [1, 2, "error", "err"],
      [4, 7, "warning", "warn"],
    ]);
    expect(countOf(list)).toEqual({ errors: 3, warnings: 1 });
  });
});

describe("completion items", () => {
  const items: CompletionItem[] = [
    { label: "zeta", filterText: "Total" },
    { label: "toString", sortText: "b" },
    { label: "TOTAL" },
    { label: "other" },
    { label: "total", sortText: "to_1" },
  ];
  // Kept: filter text (or label) starting with the word, any case; first the exact sort-text
  // (or label) matches, each group in the server's order.
  test.each([
    ["to", ["total", "zeta", "toString", "TOTAL"]],
    ["TO", ["TOTAL", "zeta", "toString", "total"]],
    ["", ["zeta", "toString", "TOTAL", "other", "total"]],
    [".", ["zeta", "toString", "TOTAL", "other", "total"]],
  ])("token %j", (token, labels) => expect(filterItems(items, token).map((i) => i.label)).toEqual(labels));

  const text = doc("let abc = ab;\nx");
  test.each([
    ["the label replaces the token", { label: "abcdef" }, [{ from: 10, to: 12, insert: "abcdef" }]],
    ["a text edit's end reaches the cursor", { label: "x", textEdit: { range: range(0, 10, 0, 11), newText: "abc" } }, [{ from: 10, to: 12, insert: "abc" }]],
    [
      "an insert/replace edit uses its replace range",
      { label: "x", textEdit: { newText: "abc()", insert: range(0, 10, 0, 12), replace: range(0, 10, 0, 12) } },
      [{ from: 10, to: 12, insert: "abc()" }],
    ],
    [
      "additional edits follow; unplaceable ones dropped",
      {
        label: "abc",
        additionalTextEdits: [
          { range: range(0, 0, 0, 0), newText: "import x;\n" },
          { range: range(7, 0, 7, 0), newText: "lost" },
        ],
      },
      [
        { from: 10, to: 12, insert: "abc" },
        { from: 0, to: 0, insert: "import x;\n" },
      ],
    ],
  ])("%s", (_name, item, edits) => expect(applyEdits(text, item as CompletionItem, 10, 12)).toEqual(edits));
});

describe("workspace edits for one document", () => {
  const text = doc("let a = a + 1;");
  const uri = "file:///p/x.ts";
  const e = (c: number, n: number) => ({ range: range(0, c, 0, c + 1), newText: n ? "b" : "B" });
  test.each([
    ["changes", { changes: { [uri]: [e(8, 1), e(4, 1)], "file:///p/y.ts": [e(0, 1)] } }, [4, 8]],
    [
      "documentChanges",
      {
        documentChanges: [
          { textDocument: { uri, version: 1 }, edits: [e(4, 1)] },
          { textDocument: { uri: "file:///q" }, edits: [e(0, 1)] },
        ],
      },
      [4],
    ],
    ["a file operation is skipped", { documentChanges: [{ kind: "rename", oldUri: uri, newUri: "file:///z" }] }, []],
    ["no edit", null, []],
  ])("%s", (_name, edit, at) => expect(editsFor(text, uri, edit as never).map((x) => x.from)).toEqual(at));
});

describe("locations", () => {
  test("locations and links; labels relative to the root, de-duplicated, sorted", () => {
    const places = placesOf([
      { uri: "file:///p/src/b.ts", range: range(9, 0, 9, 1) },
      { targetUri: "file:///p/src/a.ts", targetRange: range(0, 0, 5, 0), targetSelectionRange: range(2, 4, 2, 8) },
      { targetUri: "file:///elsewhere/c.ts", targetRange: range(0, 0, 0, 1) },
      { uri: "file:///p/src/b.ts", range: range(9, 3, 9, 4) },
      { nonsense: true },
    ]);
    expect(places).toHaveLength(4);
    expect(places[1].range.start).toEqual(pos(2, 4));
    expect(placeLabels(places, "/p").map((l) => l.label)).toEqual(["/elsewhere/c.ts:1", "src/a.ts:3", "src/b.ts:10"]);
    expect(placesOf({ uri: "file:///p/a.ts", range: range(0, 0, 0, 0) })).toHaveLength(1);
    expect(placesOf(null)).toEqual([]);
  });
});

describe("hover contents", () => {
  test.each([
    ["markup", { kind: "markdown", value: "**x**" }, "**x**"],
    ["plain text is escaped", { kind: "plaintext", value: "a*b <i>" }, "a\\*b \\<i\\>"],
    ["marked strings join with a blank line", [{ language: "ts", value: "let x" }, "doc"], "```ts\nlet x\n```\n\ndoc"],
    ["empty", [], ""],
  ])("%s", (_name, contents, md) => expect(hoverMarkdown(contents)).toBe(md));
});

describe("choosing a server", () => {
  const p = (id: string, exts: string[]): ServerPreset => ({
    id,
    name: id,
    command: id,
    args: [],
    languages: Object.fromEntries(exts.map((e) => [e, e])),
    rootMarkers: [],
  });
  const presets = [p("a", ["ts", "js"]), p("b", ["ts"]), p("c", ["ts", "py"])];
  test.each([
    ["the enabled one", "ts", { c: "enabled" }, "c"],
    ["else the first not dismissed", "ts", { a: "dismissed" }, "b"],
    ["else the first", "ts", { a: "dismissed", b: "dismissed", c: "dismissed" }, "a"],
    ["only presets of the extension", "py", { a: "enabled" }, "c"],
    ["none for an unknown extension", "rs", {}, null],
    ["none without an extension", "", {}, null],
  ])("%s", (_name, ext, activation, id) => expect(choosePreset(presets, ext, activation)?.id ?? null).toBe(id));

  test("custom servers: malformed entries skipped, a list of extensions accepted", () => {
    const out = customPresets([
      null,
      { id: "x" },
      { id: "y", command: "y-ls", languages: [".Foo", "bar"], args: ["--stdio", 3] },
      { id: "z", command: "z", languages: { z: "zed" } },
    ]);
    expect(out.map((s) => [s.id, s.languages, s.args])).toEqual([
      ["y", { foo: "foo", bar: "bar" }, ["--stdio"]],
      ["z", { z: "zed" }, []],
    ]);
  });

  test("crash window and back-off", () => {
    const now = 1_000_000;
    expect(isBlocked([now - 1000, now - 2000, now - 3000], now)).toBe(true);
    expect(isBlocked([now - 1000, now - 2000, now - 301_000], now)).toBe(false);
    expect([1, 2, 3, 7].map(backoffMs)).toEqual([2000, 10_000, 30_000, 30_000]);
  });
});
