// Which terminal view a pane that becomes visible gets. The pool holds at most five views.

export const MAX_SLOTS = 5;

export interface SlotFacts {
  index: number;
  currentLeafId: string | null;
  retainedLeafId: string | null;
  lastUsedAt: number;
}

export interface PaneFacts {
  visible: boolean;
  altScreen: boolean;
  busy: boolean;
  blocks: boolean;
  focused: boolean;
}

export type SlotChoice = { kind: "retained" | "free" | "oldest-free" | "steal" | "own"; index: number } | { kind: "new" } | { kind: "none" };

export function stealScore(pane: PaneFacts, lastUsedAt: number): number {
  return (pane.visible ? 1000 : 0) + (pane.altScreen ? 100 : 0) + (pane.busy ? 80 : 0) + (pane.blocks ? 50 : 0) + (pane.focused ? 10 : 0) + lastUsedAt / 1e12;
}

const evictable = (pane: PaneFacts) => !pane.visible && !pane.busy && !pane.altScreen;

export function chooseSlot(leafId: string, slots: readonly SlotFacts[], paneOf: (leafId: string) => PaneFacts | undefined): SlotChoice {
  const free = slots.filter((s) => s.currentLeafId === null);
  const retained = free.find((s) => s.retainedLeafId === leafId);
  if (retained) return { kind: "retained", index: retained.index };
  const empty = free.find((s) => s.retainedLeafId === null);
  if (empty) return { kind: "free", index: empty.index };
  if (slots.length < MAX_SLOTS) return { kind: "new" };
  if (free.length) {
    const oldest = free.reduce((a, b) => (b.lastUsedAt < a.lastUsedAt ? b : a));
    return { kind: "oldest-free", index: oldest.index };
  }
  const own = slots.find((s) => s.currentLeafId === leafId);
  if (own) return { kind: "own", index: own.index };
  let best: { index: number; score: number } | null = null;
  for (const slot of slots) {
    const pane = slot.currentLeafId === null ? undefined : paneOf(slot.currentLeafId);
    if (!pane || !evictable(pane)) continue;
    const score = stealScore(pane, slot.lastUsedAt);
    if (!best || score < best.score) best = { index: slot.index, score };
  }
  return best ? { kind: "steal", index: best.index } : { kind: "none" };
}
