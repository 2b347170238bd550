// Dispatch of key presses to a handler set: the first definition (in table order) whose
// bindings match decides; a veto or a missing handler leaves the key to the focused element.
import { isMac } from "../../platform/platform";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { bindingsOf, matchesBinding, readOverrides, type Binding, type KeyEventLike, type ShortcutOverrides } from "./bindings";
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

// Every key typed into a terminal or an editor passes here before it reaches its target, so the
// table is read once per set of bindings and a key whose modifiers no binding holds (plain
// typing) is turned away before any binding is looked at.
interface CompiledTable {
  shortcuts: ReadonlyArray<{ id: string; allowRepeat: boolean; bindings: readonly Binding[] }>;
  masks: ReadonlySet<number>;
}

const modifierMask = (ctrl: unknown, shift: unknown, alt: unknown, meta: unknown) =>
  (ctrl === true ? 1 : 0) | (shift === true ? 2 : 0) | (alt === true ? 4 : 0) | (meta === true ? 8 : 0);

const compiled = new WeakMap<ShortcutOverrides, Map<boolean, CompiledTable>>();

function compiledTable({ overrides, mac }: ShortcutContext): CompiledTable {
  let byPlatform = compiled.get(overrides);
  if (!byPlatform) compiled.set(overrides, (byPlatform = new Map()));
  let table = byPlatform.get(mac);
  if (!table) {
    const shortcuts = SHORTCUTS.map((d) => ({ id: d.id, allowRepeat: !!d.allowRepeat, bindings: bindingsOf(d.id, overrides, mac) }));
    const masks = new Set(shortcuts.flatMap((s) => s.bindings.map((b) => modifierMask(!!b.ctrl, !!b.shift, !!b.alt, !!b.meta))));
    byPlatform.set(mac, (table = { shortcuts, masks }));
  }
  return table;
}

export function matchShortcut(event: KeyEventLike & { repeat?: boolean }, context: ShortcutContext): string | null {
  const table = compiledTable(context);
  // A binding matches only with exactly its own modifiers held.
  if (!table.masks.has(modifierMask(event.ctrlKey, event.shiftKey, event.altKey, event.metaKey))) return null;
  for (const d of table.shortcuts) {
    if (event.repeat && !d.allowRepeat) continue;
    if (d.bindings.some((b) => matchesBinding(event, b, d.id))) return d.id;
  }
  return null;
}

// Runs the handler of the matched definition; true when the event was taken.
function runShortcut(id: string, event: KeyboardEvent, handlers: ShortcutHandlers, options: ShortcutOptions): boolean {
  const handler = handlers[id];
  if (!handler || options.isDisabled?.(id, event)) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  handler(event);
  return true;
}

// The stored bindings are read again only when the setting changes (it is replaced, never
// changed in place), so the compiled table above stays the same from key to key.
let readFrom: { stored: unknown; overrides: ShortcutOverrides } | null = null;

export function currentShortcutContext(): ShortcutContext {
  const stored = usePreferencesStore.getState().shortcuts;
  if (!readFrom || readFrom.stored !== stored) readFrom = { stored, overrides: readOverrides(stored) };
  return { overrides: readFrom.overrides, mac: isMac };
}

// A handler set listening on the window in the capture phase until the returned stop.
export function installShortcuts(handlers: () => ShortcutHandlers, options: () => ShortcutOptions = () => ({})): () => void {
  const onKey = (event: KeyboardEvent) => {
    // Most keys are typing: the handler set is only asked for when a shortcut matched.
    const id = matchShortcut(event, currentShortcutContext());
    if (id !== null) runShortcut(id, event, handlers(), options());
  };
  window.addEventListener("keydown", onKey, true);
  return () => window.removeEventListener("keydown", onKey, true);
}
