// The language client's reactive state (sessions, detections, generations, failures) and the
// diagnostics counts the footer shows.
import { create } from "zustand";

export interface SessionInfo {
  key: string;
  presetId: string;
  root: string;
  status: "starting" | "running";
}

export interface LspStoreState {
  sessions: Record<string, SessionInfo>;
  detected: Record<string, string | null>;
  generations: Record<string, number>;
  failed: Record<string, string>;
}

export const lspStore = create<LspStoreState>(() => ({ sessions: {}, detected: {}, generations: {}, failed: {} }));

export function bumpGeneration(presetId: string): void {
  lspStore.setState((s) => ({ generations: { ...s.generations, [presetId]: (s.generations[presetId] ?? 0) + 1 } }));
}

export interface DiagnosticEntry {
  path: string;
  line: number;
  column: number;
  severity: "error" | "warning" | "info";
  message: string;
  source?: string;
}

export interface DiagnosticsState {
  byPath: Record<string, { errors: number; warnings: number }>;
  entries: DiagnosticEntry[];
  report(path: string, counts: { errors: number; warnings: number } | null): void;
  reportDetailed(path: string, list: DiagnosticEntry[]): void;
}

export const diagnosticsStore = create<DiagnosticsState>((set, get) => ({
  byPath: {},
  entries: [],
  report(path, counts) {
    const now = get().byPath[path];
    if (!counts) {
      if (!now) return;
      const { [path]: _gone, ...rest } = get().byPath;
      set({ byPath: rest });
      return;
    }
    if (now && now.errors === counts.errors && now.warnings === counts.warnings) return;
    set({ byPath: { ...get().byPath, [path]: counts } });
  },
  reportDetailed(path, list) {
    set({ entries: [...get().entries.filter((e) => e.path !== path), ...list] });
  },
}));
