// The open quick switcher: a centred list of its order with the entry under the index marked.
import { useStore } from "zustand";

import type { QuickSwitcher } from "./quickSwitch";
import "./quickSwitch.css";

export function QuickSwitchOverlay<T>({ switcher, label, describe }: { switcher: QuickSwitcher<T>; label: string; describe(entry: T): string }) {
  const state = useStore(switcher.store);
  if (!state) return null;
  return (
    <div className="tv-quick-switch" role="listbox" aria-label={label} data-quick-switch={label}>
      {state.order.map((entry, i) => (
        <div
          key={String(entry)}
          role="option"
          aria-selected={i === state.index}
          className={i === state.index ? "tv-quick-switch-row active" : "tv-quick-switch-row"}
        >
          {describe(entry)}
        </div>
      ))}
    </div>
  );
}
