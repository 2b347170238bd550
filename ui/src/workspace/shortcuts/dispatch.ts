// Dispatch of key presses to a handler set: the first definition (in table order) whose
// bindings match decides; a veto or a missing handler leaves the key to the focused element.
import { isMac } from "../../platform/platform";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { bindingsOf, matchesBinding, readOverrides, type KeyEventLike, type ShortcutOverrides } from "./bindings";
import { SHORTCUTS } from "./table";

export type ShortcutHandler = (event: KeyboardEvent) => void;
export type ShortcutHandlers = Readonly<Record<string, ShortcutHandler | undefined>>;

export interface ShortcutOptions {
  isDisabled?: (id: string, event: KeyboardEvent) => boolean;
}

export interface ShortcutContext {
  overrides: ShortcutOverrides;
  mac: boolean;
}

export function matchShortcut(event: KeyEventLike & { repeat?: boolean }, context: ShortcutContext): string | null {
  for (const d of SHORTCUTS) {
    if (event.repeat && !d.allowRepeat) continue;
    if (bindingsOf(d.id, context.overrides, context.mac).some((b) => matchesBinding(event, b, d.id))) return d.id;
  }
  return null;
}

// Runs the handler of the matching definition; true when the event was taken.
export function dispatchShortcut(event: KeyboardEvent, handlers: ShortcutHandlers, options: ShortcutOptions, context: ShortcutContext): boolean {
  const id = matchShortcut(event, context);
  if (id === null) return false;
  const handler = handlers[id];
  if (!handler || options.isDisabled?.(id, event)) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  handler(event);
  return true;
}

export function currentShortcutContext(): ShortcutContext {
  return { overrides: readOverrides(usePreferencesStore.getState().shortcuts), mac: isMac };
}

// A handler set listening on the window in the capture phase until the returned stop.
export function installShortcuts(handlers: () => ShortcutHandlers, options: () => ShortcutOptions = () => ({})): () => void {
  const onKey = (event: KeyboardEvent) => {
    dispatchShortcut(event, handlers(), options(), currentShortcutContext());
  };
  window.addEventListener("keydown", onKey, true);
  return () => window.removeEventListener("keydown", onKey, true);
}
