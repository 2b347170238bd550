// The page's own context menu for text: Copy when text is selected, Select All and Paste in
// editable fields. Elements with a menu of their own keep it.
import { useEffect, useState, type ReactNode } from "react";

import { clampMenu } from "./rules";

interface MenuState {
  x: number;
  y: number;
  copy: boolean;
  editable: HTMLElement | null;
}

const OWN_MENU = "[data-radix-context-menu-trigger],[data-context-menu-ignore]";
const EDITABLE = "input,textarea,[contenteditable=''],[contenteditable='true'],.cm-editor";

export function editableOf(target: Element | null): HTMLElement | null {
  const el = target?.closest(EDITABLE) as HTMLElement | null;
  return el ?? null;
}

function insertText(el: HTMLElement, text: string) {
  el.focus();
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    const start = el.selectionStart ?? el.value.length;
    const end = el.selectionEnd ?? el.value.length;
    el.setRangeText(text, start, end, "end");
    el.dispatchEvent(new Event("input", { bubbles: true }));
    return;
  }
  document.execCommand("insertText", false, text);
}

function selectAll(el: HTMLElement) {
  el.focus();
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) el.select();
  else document.execCommand("selectAll");
}

export function TextContextMenu({ children }: { children: ReactNode }) {
  const [menu, setMenu] = useState<MenuState | null>(null);

  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      const target = e.target as Element | null;
      if (target?.closest?.(OWN_MENU)) return;
      // Panes and views that draw their own menu stop the event before it gets here.
      e.preventDefault();
      const copy = (window.getSelection()?.toString() ?? "") !== "" || selectionInField(target);
      const editable = editableOf(target);
      if (!copy && !editable) return setMenu(null);
      const at = clampMenu(e.clientX, e.clientY, { width: window.innerWidth, height: window.innerHeight });
      setMenu({ ...at, copy, editable });
    };
    const close = () => setMenu(null);
    document.addEventListener("contextmenu", onMenu, true);
    window.addEventListener("scroll", close, true);
    window.addEventListener("blur", close);
    return () => {
      document.removeEventListener("contextmenu", onMenu, true);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("blur", close);
    };
  }, []);

  useEffect(() => {
    if (!menu) return;
    const away = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.(".text-menu")) setMenu(null);
    };
    const escape = (e: KeyboardEvent) => e.key === "Escape" && setMenu(null);
    // A press also as its mouse event: after a context menu the web view can send the next press
    // without its pointer event.
    document.addEventListener("pointerdown", away, true);
    document.addEventListener("mousedown", away, true);
    document.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("pointerdown", away, true);
      document.removeEventListener("mousedown", away, true);
      document.removeEventListener("keydown", escape, true);
    };
  }, [menu]);

  const run = (fn: () => Promise<void> | void) => () => {
    setMenu(null);
    Promise.resolve()
      .then(fn)
      .catch(() => {});
  };
  const selectedText = () => {
    const el = menu?.editable;
    if ((el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) && el.selectionStart !== el.selectionEnd)
      return el.value.slice(el.selectionStart ?? 0, el.selectionEnd ?? 0);
    return window.getSelection()?.toString() ?? "";
  };

  return (
    <>
      {children}
      {menu && (
        <div className="text-menu" role="menu" style={{ left: menu.x, top: menu.y }} data-context-menu-ignore>
          {menu.copy && (
            <button role="menuitem" onClick={run(() => navigator.clipboard.writeText(selectedText()))}>
              Copy
            </button>
          )}
          {menu.editable && (
            <>
              {menu.copy && <div className="text-menu-separator" role="separator" />}
              <button role="menuitem" onClick={run(() => selectAll(menu.editable!))}>
                Select All
              </button>
              <button
                role="menuitem"
                onClick={run(async () => {
                  const text = await navigator.clipboard.readText();
                  insertText(menu.editable!, text);
                })}
              >
                Paste
              </button>
            </>
          )}
        </div>
      )}
    </>
  );
}

function selectionInField(target: Element | null): boolean {
  const el = target as Element | null;
  return (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) && el.selectionStart !== el.selectionEnd;
}
