// Plan mode: while on, proposed file changes wait in a queue until applied together.
import { create } from "zustand";
import { errorText } from "../../../platform/strings";

export type PlannedChange = { id: string; kind: "create_directory"; path: string } | { id: string; kind: "write_file"; path: string; proposedContent: string };
export interface ApplyWriter {
  createDir(path: string): Promise<unknown>;
  writeFile(path: string, content: string): Promise<unknown>;
}

interface PlanModeState {
  active: boolean;
  queue: PlannedChange[];
  toggle(): void;
  enable(): void;
  disable(): void;
  enqueue(change: PlannedChange): void;
  removeOne(id: string): void;
  clear(): void;
  applyAll(writer: ApplyWriter): Promise<{ id: string; ok: boolean; error?: string }[]>;
}

export const usePlanMode = create<PlanModeState>((set, get) => ({
  active: false,
  queue: [],
  toggle: () => (get().active ? get().disable() : get().enable()),
  enable: () => set({ active: true }),
  disable: () => set({ active: false, queue: [] }),
  enqueue: (change) => set({ queue: [...get().queue, change] }),
  removeOne: (id) => set({ queue: get().queue.filter((c) => c.id !== id) }),
  clear: () => set({ queue: [] }),
  async applyAll(writer) {
    const results: { id: string; ok: boolean; error?: string }[] = [];
    for (const change of get().queue) {
      try {
        if (change.kind === "create_directory") await writer.createDir(change.path);
        else await writer.writeFile(change.path, change.proposedContent);
        results.push({ id: change.id, ok: true });
      } catch (error) {
        results.push({ id: change.id, ok: false, error: errorText(error) });
      }
    }
    set({ queue: [] });
    return results;
  },
}));
