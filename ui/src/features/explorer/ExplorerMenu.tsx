// The explorer's context menus (tree rows, empty space, filter hits): a list of actions at the
// pointer, in the page's menu layer (kept inside the window, closed by a press outside it, by
// Escape and after a choice).
import type { ReactNode } from "react";

import { FloatingLayer } from "../../kit/controls/FloatingLayer";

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
  return (
    <FloatingLayer kind="menu" at={{ x, y }} onDismiss={onClose} className="tv-explorer-menu" role="menu" data-explorer-menu>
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
    </FloatingLayer>
  );
}
