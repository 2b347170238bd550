// The editor's context menu: clipboard, paths, syntax selection, search, formatting, folding
// and history. The language items wait for a language server and stay disabled without one.
import { foldAll, unfoldAll } from "@codemirror/language";
import { openSearchPanel } from "@codemirror/search";
import { redo, selectAll, undo } from "@codemirror/commands";
import type { EditorView } from "@codemirror/view";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { zoomAbove } from "../../kit/controls/zoom";
import { copyHighlighted, expandSelection, foldRecursively, shrinkSelection, unfoldRecursively } from "./structure";
import { FORMAT_SELECTION_KEYS, SELECTION_KEYS } from "./keys";

export interface MenuItem {
  id: string;
  label: string;
  keys?: string;
  disabled?: boolean;
  run?(): void;
}

// A path under the root as a relative one ("." for the root itself); null outside it.
export function relativeTo(root: string | null, path: string): string | null {
  if (!root) return null;
  const base = root.replace(/\/+$/, "");
  if (path === base) return ".";
  return path.startsWith(`${base}/`) ? path.slice(base.length + 1) : null;
}

const copyText = (text: string, done: string) =>
  void navigator.clipboard.writeText(text).then(
    () => toast.success(done),
    () => {},
  );

export interface MenuLanguage {
  definition(view: EditorView): void;
  references(view: EditorView): void;
  rename(view: EditorView): void;
  canRename(): boolean;
  formatSelection(from: number, to: number): void;
}

export function editorMenuItems(view: EditorView, o: { path: string; root: string | null; onFormat(): void; lsp?: MenuLanguage | null }): MenuItem[] {
  const lsp = o.lsp ?? null;
  const sel = view.state.selection.main;
  const selected = view.state.sliceDoc(sel.from, sel.to);
  const relative = relativeTo(o.root, o.path);
  const items: MenuItem[] = [
    {
      id: "cut",
      label: "Cut",
      disabled: sel.empty,
      run: () => void navigator.clipboard.writeText(selected).then(() => view.dispatch(view.state.replaceSelection(""))),
    },
    { id: "copy", label: "Copy", disabled: sel.empty, run: () => copyText(selected, "Copied") },
    {
      id: "paste",
      label: "Paste",
      run: () => void navigator.clipboard.readText().then((text) => view.dispatch(view.state.replaceSelection(text), { userEvent: "input.paste" })),
    },
    { id: "copy-path", label: "Copy Path", run: () => copyText(o.path, "Copied path") },
    ...(relative !== null ? [{ id: "copy-relative-path", label: "Copy Relative Path", run: () => copyText(relative, "Copied relative path") }] : []),
    {
      id: "copy-highlighted",
      label: "Copy with Syntax Highlighting",
      run: () =>
        void copyHighlighted(view.state).then(
          () => toast.success("Copied with syntax highlighting"),
          () => {},
        ),
    },
    { id: "select-all", label: "Select All", run: () => void selectAll(view) },
    { id: "expand-selection", label: "Expand Selection", keys: SELECTION_KEYS.expand, run: () => void expandSelection(view) },
    { id: "shrink-selection", label: "Shrink Selection", keys: SELECTION_KEYS.shrink, run: () => void shrinkSelection(view) },
    { id: "find", label: "Find", keys: "Ctrl+F", run: () => void openSearchPanel(view) },
    { id: "definition", label: "Go to Definition", keys: "F12", disabled: !lsp, run: () => lsp?.definition(view) },
    { id: "references", label: "Go to References", keys: "Shift+F12", disabled: !lsp, run: () => lsp?.references(view) },
    { id: "rename", label: "Rename Symbol", keys: "F2", disabled: !lsp?.canRename(), run: () => lsp?.rename(view) },
    { id: "format", label: "Format Document", keys: "Shift+Alt+F", run: o.onFormat },
    {
      id: "format-selection",
      label: "Format Selection",
      keys: FORMAT_SELECTION_KEYS,
      disabled: !lsp || sel.empty,
      run: () => lsp?.formatSelection(sel.from, sel.to),
    },
    { id: "fold-all", label: "Fold All", run: () => void foldAll(view) },
    { id: "unfold-all", label: "Unfold All", run: () => void unfoldAll(view) },
    { id: "fold-recursively", label: "Fold Recursively", run: () => void foldRecursively(view) },
    { id: "unfold-recursively", label: "Unfold Recursively", run: () => void unfoldRecursively(view) },
    { id: "undo", label: "Undo", run: () => void undo(view) },
    { id: "redo", label: "Redo", run: () => void redo(view) },
  ];
  return items;
}

// Moves a menu that would run past the window's right or bottom edge back inside it (`rect`
// in viewport pixels; `scale` viewport pixels per CSS pixel under the page's zoom).
export function keepInside(at: { x: number; y: number }, rect: { right: number; bottom: number }, view: { width: number; height: number }, scale = 1) {
  const margin = 8;
  const dx = Math.max(0, rect.right - view.width + margin) / scale;
  const dy = Math.max(0, rect.bottom - view.height + margin) / scale;
  return { x: Math.max(0, at.x - dx), y: Math.max(0, at.y - dy) };
}

export function EditorMenu({ x, y, items, onClose }: { x: number; y: number; items: readonly MenuItem[]; onClose(): void }) {
  const menu = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState({ x, y });
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    // The menu sits inside the page's CSS zoom: its left/top and its box are in the zoomed
    // content's units, while the pointer and the window are in viewport pixels. Unscaled, the
    // menu opened off the pointer and its last items ran past the window's bottom.
    const zoom = zoomAbove(el);
    const box = el.getBoundingClientRect();
    const reach = { right: x + box.width * zoom, bottom: y + box.height * zoom };
    setAt(keepInside({ x: x / zoom, y: y / zoom }, reach, { width: window.innerWidth, height: window.innerHeight }, zoom));
  }, [x, y]);
  useEffect(() => {
    const away = (e: PointerEvent) => !menu.current?.contains(e.target as Node) && onClose();
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("pointerdown", away, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", away, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [onClose]);
  return (
    <div ref={menu} className="tv-editor-menu" role="menu" data-editor-menu style={{ left: at.x, top: at.y }}>
      {items.map((item) => (
        <button
          key={item.id}
          type="button"
          role="menuitem"
          data-menu-item={item.id}
          disabled={item.disabled}
          onClick={() => {
            onClose();
            item.run?.();
          }}
        >
          <span>{item.label}</span>
          {item.keys && <kbd>{item.keys}</kbd>}
        </button>
      ))}
    </div>
  );
}
