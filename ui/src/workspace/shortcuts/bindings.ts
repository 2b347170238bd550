// Key bindings: reading the written defaults and the user's stored overrides, matching a key
// event, labels, and the bindings two shortcuts share.
import { SHORTCUTS, shortcutDefinition, type ShortcutDefinition } from "./table";

export interface Binding {
  key: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  meta?: boolean;
}

// The user's bindings per id; an entry replaces the defaults, an empty list disables.
export type ShortcutOverrides = Readonly<Record<string, readonly Binding[]>>;

const NAMED_KEYS: Record<string, string> = { Space: " ", Backslash: "\\" };

// "Mod+Shift+p" as a binding; a trailing "++" names the plus key.
export function parseBinding(written: string, mac: boolean): Binding {
  const plusKey = written.endsWith("++") || written === "+";
  const parts = (plusKey ? written.slice(0, -2) : written).split("+").filter(Boolean);
  const key = plusKey ? "+" : (parts.pop() ?? "");
  const binding: Binding = { key: NAMED_KEYS[key] ?? key };
  for (const part of parts) {
    if (part === "Mod") binding[mac ? "meta" : "ctrl"] = true;
    else if (part === "Ctrl") binding.ctrl = true;
    else if (part === "Meta") binding.meta = true;
    else if (part === "Alt") binding.alt = true;
    else if (part === "Shift") binding.shift = true;
  }
  return binding;
}

export function defaultBindings(definition: ShortcutDefinition, mac: boolean): Binding[] {
  if (definition.macOnly && !mac) return [];
  return definition.defaults.map((d) => parseBinding(d, mac));
}

function readBinding(value: unknown): Binding | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.key !== "string" || v.key === "") return null;
  const binding: Binding = { key: v.key };
  for (const flag of ["ctrl", "shift", "alt", "meta"] as const) if (v[flag] === true) binding[flag] = true;
  return binding;
}

// The stored `shortcuts` setting: unreadable entries are dropped, an id whose value is not a
// list keeps its defaults.
export function readOverrides(stored: unknown): ShortcutOverrides {
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return {};
  const out: Record<string, Binding[]> = {};
  for (const [id, list] of Object.entries(stored as Record<string, unknown>))
    if (Array.isArray(list) && shortcutDefinition(id)) out[id] = list.map(readBinding).filter((b): b is Binding => b !== null);
  return out;
}

export function bindingsOf(id: string, overrides: ShortcutOverrides, mac: boolean): readonly Binding[] {
  const user = overrides[id];
  if (user) return user;
  const definition = shortcutDefinition(id);
  return definition ? defaultBindings(definition, mac) : [];
}

const CODE_KEYS: Record<string, string> = {
  Backslash: "\\",
  Slash: "/",
  BracketLeft: "[",
  BracketRight: "]",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  Space: " ",
  // WebKitGTK reports Shift+Tab (the toolkit's left tab) as an unidentified key with the Tab code.
  Tab: "Tab",
};

// The key a physical key code stands for on a US layout, or null.
export function keyOfCode(code: string): string | null {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  return CODE_KEYS[code] ?? null;
}

export type KeyEventLike = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">;

export function matchesBinding(event: KeyEventLike, binding: Binding, id: string): boolean {
  if (id === "tab.selectByIndex") {
    if (!/^[1-9]$/.test(event.key)) return false;
  } else if (event.key.toLowerCase() !== binding.key.toLowerCase()) {
    // With Alt or Shift held the produced character is not the binding's ("}" for Shift+], or a
    // layout's own Alt characters): such bindings also match by the key's place.
    if (!(binding.alt || binding.shift) || keyOfCode(event.code ?? "")?.toLowerCase() !== binding.key.toLowerCase()) return false;
  }
  return event.ctrlKey === !!binding.ctrl && event.shiftKey === !!binding.shift && event.altKey === !!binding.alt && event.metaKey === !!binding.meta;
}

const ARROWS: Record<string, string> = { ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→" };

export function formatBinding(binding: Binding, mac: boolean): string[] {
  const parts: string[] = [];
  if (binding.ctrl) parts.push(mac ? "⌃" : "Ctrl");
  if (binding.alt) parts.push(mac ? "⌥" : "Alt");
  if (binding.shift) parts.push(mac ? "⇧" : "Shift");
  if (binding.meta) parts.push(mac ? "⌘" : "Win");
  const key = binding.key;
  parts.push(key === " " ? "Space" : (ARROWS[key] ?? (key.length === 1 ? key.toUpperCase() : key)));
  return parts;
}

// The first binding of an id as one label; `joiner` is " " for menus and the palette, "+"
// (none on macOS) where the label stands in one piece.
export function shortcutLabel(id: string, overrides: ShortcutOverrides, mac: boolean, joiner = " "): string {
  const first = bindingsOf(id, overrides, mac)[0];
  return first ? formatBinding(first, mac).join(joiner) : "";
}

const sameBinding = (a: Binding, b: Binding) =>
  a.key.toLowerCase() === b.key.toLowerCase() && !!a.ctrl === !!b.ctrl && !!a.shift === !!b.shift && !!a.alt === !!b.alt && !!a.meta === !!b.meta;

export interface ShortcutConflict {
  binding: Binding;
  // The id that gets the keys (earlier in the table) and the ids it shadows.
  winner: string;
  shadowed: string[];
}

// Bindings held by more than one id. Only the first in table order ever acts on them.
export function shortcutConflicts(overrides: ShortcutOverrides, mac: boolean): ShortcutConflict[] {
  const conflicts: ShortcutConflict[] = [];
  const seen: Array<{ binding: Binding; conflict: ShortcutConflict }> = [];
  for (const d of SHORTCUTS)
    for (const binding of bindingsOf(d.id, overrides, mac)) {
      const earlier = seen.find((s) => sameBinding(s.binding, binding));
      if (!earlier) {
        seen.push({ binding, conflict: { binding, winner: d.id, shadowed: [] } });
        continue;
      }
      if (earlier.conflict.winner === d.id || earlier.conflict.shadowed.includes(d.id)) continue;
      if (earlier.conflict.shadowed.length === 0) conflicts.push(earlier.conflict);
      earlier.conflict.shadowed.push(d.id);
    }
  return conflicts;
}
