import { javascript } from "@codemirror/lang-javascript";
import { codeFolding, defaultHighlightStyle, ensureSyntaxTree, foldedRanges, syntaxHighlighting } from "@codemirror/language";
import { EditorSelection, EditorState, type StateCommand } from "@codemirror/state";
import { describe, expect, test } from "vitest";

import { expandSelection, foldRecursively, highlightedCopy, shrinkSelection, unfoldRecursively } from "./structure";

const CODE = ["function f(a) {", "  if (a) {", "    g(a, 1);", "  }", "  return a;", "}", "const z = 2;"].join("\n");

function stateOf(doc: string, anchor: number, head = anchor) {
  const state = EditorState.create({
    doc,
    selection: EditorSelection.single(anchor, head),
    extensions: [javascript(), codeFolding(), syntaxHighlighting(defaultHighlightStyle)],
  });
  // A generous parse budget: on a loaded machine a short one leaves the tree unfinished.
  ensureSyntaxTree(state, state.doc.length, 60_000);
  return state;
}

// Runs `command` and answers the new state (the old one when it declined).
function run(command: StateCommand, state: EditorState): EditorState {
  let next = state;
  command({ state, dispatch: (tr) => void (next = tr.state) });
  return next;
}
const selected = (s: EditorState) => s.sliceDoc(s.selection.main.from, s.selection.main.to);
const folds = (s: EditorState) => {
  const out: string[] = [];
  foldedRanges(s).between(0, s.doc.length, (a, b) => void out.push(s.sliceDoc(a, b).replace(/\s+/g, " ").trim()));
  return out;
};

describe("selection by syntax", () => {
  test("Expand grows through the enclosing nodes, one step per press", () => {
    let s = stateOf(CODE, CODE.indexOf("g(a") + 2); // at the first argument
    const steps: string[] = [];
    for (let i = 0; i < 4; i += 1) steps.push(selected((s = run(expandSelection, s))));
    expect(steps).toEqual(["a", "(a, 1)", "g(a, 1)", "g(a, 1);"]);
  });

  test.each([
    // The smallest node touching either end of the selection, smaller than it.
    ["a call", "g(a, 1)", "g"],
    ["a statement", "return a;", ";"],
    ["a single token", "return", null],
  ])("Shrink of %s", (_, text, expected) => {
    const at = CODE.indexOf(text);
    const s = stateOf(CODE, at, at + text.length);
    const next = run(shrinkSelection, s);
    expect(next === s ? null : selected(next)).toBe(expected);
  });

  test("Shrink declines on an empty selection", () => {
    const s = stateOf(CODE, 3);
    expect(run(shrinkSelection, s)).toBe(s);
  });
});

describe("recursive folding", () => {
  test("Fold Recursively at the cursor folds the line's range and everything nested in it; Unfold opens the outer one only", () => {
    const folded = run(foldRecursively, stateOf(CODE, 2));
    expect(folds(folded)).toEqual(["if (a) { g(a, 1); } return a;", "g(a, 1);"]);
    // The cursor's first fold goes; the nested one stays folded.
    const outer = run(unfoldRecursively, folded);
    expect(folds(outer)).toEqual(["g(a, 1);"]);
  });

  test("with a selection both commands cover every range inside it, and nothing outside", () => {
    const doc = `${CODE}\nfunction h() {\n  return [\n    1,\n  ];\n}`;
    const start = doc.indexOf("function h");
    const s = stateOf(doc, start, doc.length);
    const folded = run(foldRecursively, s);
    expect(folds(folded)).toEqual(["return [ 1, ];", "1,"]);
    const all = run(unfoldRecursively, run(foldRecursively, folded.update({ selection: EditorSelection.single(0, doc.length) }).state));
    expect(folds(all)).toEqual([]);
  });

  test("Fold Recursively declines on a line with nothing to fold", () => {
    const s = stateOf(CODE, CODE.length);
    expect(run(foldRecursively, s)).toBe(s);
  });
});

describe("copy with syntax highlighting", () => {
  test("the selection becomes a monospace pre with classed spans, escaped, beside the plain text", () => {
    const doc = 'const s = "<b>&";\nlet n = 1;';
    const s = stateOf(doc, 0, doc.indexOf("\n"));
    const { html, text } = highlightedCopy(s);
    expect(text).toBe('const s = "<b>&";');
    expect(html).toMatch(/^<pre style="font-family: monospace[^"]*">/);
    expect(html).toMatch(/<span class="tok-keyword[^"]*">const<\/span>/);
    expect(html).toContain("&lt;b&gt;&amp;");
    expect(html).not.toContain("let");
    // Stripping the markup gives the text back.
    const stripped = html
      .replace(/<[^>]+>/g, "")
      .replace(/&lt;/g, "<")
      .replace(/&gt;/g, ">")
      .replace(/&amp;/g, "&");
    expect(stripped).toBe(text);
  });

  test("without a selection the whole document is copied", () => {
    const s = stateOf("let a = 1;\nlet b = 2;", 3);
    expect(highlightedCopy(s).text).toBe("let a = 1;\nlet b = 2;");
  });
});
