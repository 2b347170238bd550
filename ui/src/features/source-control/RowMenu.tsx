// The context menu of a row in the source-control list: a list of labelled actions at the
// pointer. It is drawn in the page's menu layer, not inside the panel: there it opens at the
// pointer under the page's zoom, stays inside the window, and shows even when the panel's tab
// is covered while it is open. A press outside it, Escape or a choice closes it.
import { FloatingLayer } from "../../kit/controls/FloatingLayer";

export interface RowMenuState {
  x: number;
  y: number;
  items: Array<[label: string, run: () => void]>;
}

export function RowMenu({ menu, onClose }: { menu: RowMenuState; onClose(): void }) {
  return (
    <FloatingLayer kind="menu" at={{ x: menu.x, y: menu.y }} onDismiss={onClose} className="tv-explorer-menu tv-scm-menu" role="menu" data-scm-menu>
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
    </FloatingLayer>
  );
}
