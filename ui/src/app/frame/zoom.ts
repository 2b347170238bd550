// Zoom: the `zoomLevel` setting, stepped by 0.1 within 0.5-2, written to `--app-zoom` on the
// root element once the settings have loaded, and only when the applied value changed.
import { useEffect, useMemo } from "react";

import { usePreferencesStore } from "../../platform/settings/preferences";
import { setPreference } from "../../platform/settings/store";
import { appliedZoom, steppedZoom, ZOOM } from "./rules";

export interface ZoomSettings {
  read(): unknown;
  write(level: number): Promise<void> | void;
}

const prefsZoom: ZoomSettings = {
  read: () => usePreferencesStore.getState().zoomLevel,
  write: (level) => setPreference("zoomLevel", level),
};

export function zoomActions(settings: ZoomSettings = prefsZoom) {
  const step = (direction: 1 | -1) => {
    const current = settings.read();
    const next = steppedZoom(current, direction);
    if (next !== current) void settings.write(next);
  };
  return {
    zoomIn: () => step(1),
    zoomOut: () => step(-1),
    zoomReset: () => {
      if (settings.read() !== ZOOM.reset) void settings.write(ZOOM.reset);
    },
  };
}

export function useAppZoom() {
  return useMemo(() => zoomActions(), []);
}

// Writes `--app-zoom` for each settings state it is handed: nothing before `hydrated`, and
// nothing when the applied value is the one last written.
export function zoomApplier(root: { style: { setProperty(name: string, value: string): void } }) {
  let last: number | null = null;
  return (state: { hydrated: boolean; zoomLevel: unknown }) => {
    if (!state.hydrated) return;
    const value = appliedZoom(state.zoomLevel);
    if (value === last) return;
    last = value;
    root.style.setProperty("--app-zoom", String(value));
  };
}

export function useZoomApplier(): void {
  const hydrated = usePreferencesStore((s) => s.hydrated);
  const zoomLevel = usePreferencesStore((s) => s.zoomLevel);
  const apply = useMemo(() => zoomApplier(document.documentElement), []);
  useEffect(() => apply({ hydrated, zoomLevel }), [apply, hydrated, zoomLevel]);
}
