// A read-only unified diff of two texts in the code editor: line numbers, folding and search
// keys, changed text highlighted, unchanged stretches of six lines or more collapsed to a margin
// of three, and no merge buttons. The language and colour scheme come from the caller.
import { foldGutter } from "@codemirror/language";
import { Chunk, unifiedMergeView } from "@codemirror/merge";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { EditorState, Text, type Extension } from "@codemirror/state";
import { EditorView, keymap, lineNumbers } from "@codemirror/view";
import { useEffect, useRef } from "react";

const diffLook = EditorView.theme({
  "&": { height: "100%", fontSize: "12px" },
  ".cm-scroller": { fontFamily: "var(--font-mono)" },
  ".cm-changedText": { background: "color-mix(in srgb, var(--success) 10%, transparent)" },
  ".cm-changedLine": { background: "color-mix(in srgb, var(--success) 8%, transparent)" },
  ".cm-deletedChunk": { background: "color-mix(in srgb, var(--destructive) 8%, transparent)" },
  ".cm-changeGutter": { width: "2px" },
});

// Lines a range of a text covers: none when empty, else its line breaks + 1, one less when it
// ends with a line break, at least one.
function rangeLines(text: string, from: number, to: number): number {
  if (to <= from) return 0;
  const part = text.slice(from, to);
  const breaks = part.split("\n").length - 1;
  return Math.max(1, breaks + 1 - (part.endsWith("\n") ? 1 : 0));
}

export function changedLineCounts(original: string, modified: string): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const c of Chunk.build(Text.of(original.split("\n")), Text.of(modified.split("\n")))) {
    removed += rangeLines(original, c.fromA, Math.min(c.toA, original.length));
    added += rangeLines(modified, c.fromB, Math.min(c.toB, modified.length));
  }
  return { added, removed };
}

export function UnifiedDiff({
  original,
  modified,
  language,
  scheme,
}: {
  original: string;
  modified: string;
  language?: Extension | null;
  scheme?: Extension | null;
}) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!host.current) return;
    const view = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: modified,
        extensions: [
          lineNumbers(),
          foldGutter(),
          highlightSelectionMatches(),
          keymap.of(searchKeymap),
          EditorState.readOnly.of(true),
          EditorView.editable.of(false),
          unifiedMergeView({
            original,
            mergeControls: false,
            highlightChanges: true,
            gutter: true,
            syntaxHighlightDeletions: true,
            collapseUnchanged: { margin: 3, minSize: 6 },
          }),
          diffLook,
          language ?? [],
          scheme ?? [],
        ],
      }),
    });
    return () => view.destroy();
  }, [original, modified, language, scheme]);
  return <div className="tv-unified-diff" data-unified-diff ref={host} style={{ height: "100%", overflow: "hidden" }} />;
}
