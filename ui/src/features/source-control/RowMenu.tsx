// The context menu of a row in the source-control list: a list of labelled actions at the
// pointer, closed by any press outside it or Escape.
import { useEffect } from "react";

export interface RowMenuState {
  x: number;
  y: number;
  items: Array<[label: string, run: () => void]>;
}

export function RowMenu({ menu, onClose }: { menu: RowMenuState; onClose(): void }) {
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!(e.target as Element | null)?.closest?.("[data-scm-menu]")) onClose();
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [onClose]);
  return (
    <div
      className="tv-explorer-menu tv-scm-menu"
      role="menu"
      data-scm-menu
      style={{ position: "fixed", left: Math.min(menu.x, window.innerWidth - 220), top: Math.min(menu.y, window.innerHeight - 260) }}
    >
      {menu.items.map(([label, run]) => (
        <button
          key={label}
          role="menuitem"
          onClick={() => {
            onClose();
            run();
          }}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
