// The explorer's context menus (tree rows, empty space, filter hits): a list of actions at the
// pointer that closes on a press outside it, on Escape and after a choice.
import { useEffect, type ReactNode } from "react";

import { opener } from "../../platform/host";

export function revealInFileManager(path: string): void {
  void opener.revealItemInDir(path).catch((error: unknown) => console.error("revealItemInDir failed:", error));
}

export const copyText = (text: string) => void navigator.clipboard?.writeText(text).catch(() => {});

export type MenuItem = [label: string, run: () => void] | null;

export interface ExplorerMenuProps {
  x: number;
  y: number;
  items: readonly MenuItem[];
  onClose: () => void;
  children?: ReactNode;
}

export function ExplorerMenu({ x, y, items, onClose, children }: ExplorerMenuProps) {
  useEffect(() => {
    const outside = (e: Event) => {
      if (!(e.target as Element | null)?.closest?.("[data-explorer-menu]")) onClose();
    };
    // Escape closes the menu only, not also the filter or dialog under it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      onClose();
    };
    // After a right-click WebKit may report presses as mouse events only.
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("mousedown", outside, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("mousedown", outside, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);
  return (
    <div
      className="tv-explorer-menu"
      role="menu"
      data-explorer-menu
      style={{ left: Math.min(x, window.innerWidth - 200), top: Math.min(y, window.innerHeight - 320) }}
    >
      {items.map((item, i) =>
        item ? (
          <button
            key={item[0]}
            role="menuitem"
            onClick={() => {
              onClose();
              item[1]();
            }}
          >
            {item[0]}
          </button>
        ) : (
          <hr key={`sep${i}`} />
        ),
      )}
      {children}
    </div>
  );
}
