// Quick switchers: hold a modifier, step through an order, release to commit. Stepping opens
// the switcher at the next entry; a key-up with no modifier held chooses the entry under the
// index when it is not the first (the current one); Escape or a lost window focus cancels.
import { createStore, type StoreApi } from "zustand/vanilla";

export interface SwitcherState<T> {
  order: readonly T[];
  index: number;
}

export interface QuickSwitcher<T> {
  store: StoreApi<SwitcherState<T> | null>;
  step(delta: number): void;
  // Listens on `target` for the releasing key-up, Escape and the lost focus.
  install(target?: Window): () => void;
}

// Some engines report a modifier's own key-up with that modifier still held.
const modifierHeld = (e: KeyboardEvent) =>
  (e.ctrlKey && e.key !== "Control") || (e.metaKey && e.key !== "Meta") || (e.altKey && e.key !== "Alt") || (e.shiftKey && e.key !== "Shift");

export function createQuickSwitcher<T>(options: { getOrder(): readonly T[]; onCommit(entry: T): void }): QuickSwitcher<T> {
  const store = createStore<SwitcherState<T> | null>(() => null);
  const step = (delta: number) => {
    const open = store.getState();
    if (open) {
      const n = open.order.length;
      store.setState({ order: open.order, index: (((open.index + delta) % n) + n) % n }, true);
      return;
    }
    const order = options.getOrder();
    const n = order.length;
    if (n < 2) return;
    store.setState({ order, index: ((delta % n) + n) % n }, true);
  };
  const cancel = () => store.setState(null, true);
  const commit = () => {
    const open = store.getState();
    cancel();
    if (open && open.index !== 0) options.onCommit(open.order[open.index]);
  };
  const install = (target: Window = window) => {
    const onKeyUp = (e: KeyboardEvent) => {
      if (store.getState() && !modifierHeld(e)) commit();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !store.getState()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      cancel();
    };
    target.addEventListener("keyup", onKeyUp, true);
    target.addEventListener("keydown", onKeyDown, true);
    target.addEventListener("blur", cancel);
    return () => {
      target.removeEventListener("keyup", onKeyUp, true);
      target.removeEventListener("keydown", onKeyDown, true);
      target.removeEventListener("blur", cancel);
      cancel();
    };
  };
  return { store, step, install };
}

// The tab order: the active tab, then the space's tabs by most recent use (`visits`, oldest
// first), then its remaining tabs in strip order, each once.
export function tabSwitchOrder(activeId: number | null, visits: readonly number[], spaceTabs: readonly number[]): number[] {
  const inSpace = new Set(spaceTabs);
  const order: number[] = [];
  const add = (id: number | null) => {
    if (id !== null && inSpace.has(id) && !order.includes(id)) order.push(id);
  };
  add(activeId);
  for (let i = visits.length - 1; i >= 0; i--) add(visits[i]);
  spaceTabs.forEach(add);
  return order;
}

// The space order: the active space, then the others in list order.
export function spaceSwitchOrder(activeId: string | null, spaces: readonly string[]): string[] {
  return activeId !== null && spaces.includes(activeId) ? [activeId, ...spaces.filter((s) => s !== activeId)] : [...spaces];
}
