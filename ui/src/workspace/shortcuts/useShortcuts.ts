// React access to the shortcut table: a handler set living as long as its component, and the
// labels that follow the user's bindings.
import { useEffect, useMemo, useRef } from "react";

import { isMac } from "../../platform/platform";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { readOverrides, shortcutLabel } from "./bindings";
import { installShortcuts, type ShortcutHandlers, type ShortcutOptions } from "./dispatch";

export function useShortcuts(handlers: ShortcutHandlers, options: ShortcutOptions = {}): void {
  const latest = useRef({ handlers, options });
  latest.current = { handlers, options };
  useEffect(
    () =>
      installShortcuts(
        () => latest.current.handlers,
        () => latest.current.options,
      ),
    [],
  );
}

export function useShortcutOverrides() {
  const stored = usePreferencesStore((s) => s.shortcuts);
  return useMemo(() => readOverrides(stored), [stored]);
}

export function useShortcutLabel(id: string, joiner = " "): string {
  const overrides = useShortcutOverrides();
  return shortcutLabel(id, overrides, isMac, joiner);
}

// The label shown in one piece: parts joined with "+", nothing between them on macOS.
export function useJoinedShortcutLabel(id: string): string {
  return useShortcutLabel(id, isMac ? "" : "+");
}
