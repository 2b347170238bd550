// The open quick switcher: a centred list of its order with the entry under the index marked.
import type { ReactNode } from "react";
import { useStore } from "zustand";

import type { QuickSwitcher } from "./quickSwitch";
import "./quickSwitch.css";

export function QuickSwitchOverlay<T>({
  switcher,
  label,
  describe,
  icon,
  hint,
}: {
  switcher: QuickSwitcher<T>;
  label: string;
  describe(entry: T): string;
  icon?(entry: T): ReactNode;
  hint?(entry: T): string | null;
}) {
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
          {icon?.(entry)}
          {describe(entry)}
          {hint?.(entry) && <span className="tv-quick-switch-hint">{hint(entry)}</span>}
        </div>
      ))}
    </div>
  );
}
