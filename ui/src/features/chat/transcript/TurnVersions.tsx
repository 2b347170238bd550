// Paging through the versions of a turn the user edited or regenerated: the newest version
// is the live turn; an earlier one shows its kept texts in place of the live ones.
import { useStore } from "zustand";

import { useTurnVersionsStore, type TurnVersion } from "../engine/journal/turnVersions";
import type { PageMessage } from "../engine/store/types";

// The turn of each message from `from` on: the id of its user message (the nearest one at or
// before it).
export function turnKeys(messages: readonly PageMessage[], from = 0): Array<string | null> {
  let key: string | null = null;
  for (let i = Math.min(from, messages.length) - 1; i >= 0 && key === null; i--) if (messages[i].role === "user") key = messages[i].id;
  return messages.slice(from).map((m) => (m.role === "user" ? (key = m.id) : key));
}

export interface ViewedVersion {
  index: number;
  count: number;
  // The kept texts while an earlier version is viewed; null on the newest (live) one.
  shown: TurnVersion | null;
}

export function useViewedVersion(turnKey: string | null): ViewedVersion {
  const list = useStore(useTurnVersionsStore, (s) => (turnKey ? s.versions[turnKey] : undefined));
  const active = useStore(useTurnVersionsStore, (s) => (turnKey ? s.active[turnKey] : undefined));
  const count = list?.length ?? 0;
  const index = active ?? count - 1;
  return { index, count, shown: list && count > 1 && index < count - 1 ? list[index] : null };
}

export function VersionNav({ turnKey, viewed }: { turnKey: string; viewed: ViewedVersion }) {
  if (viewed.count <= 1) return null;
  const go = (step: number) => useTurnVersionsStore.getState().setActive(turnKey, (viewed.index + step + viewed.count) % viewed.count);
  return (
    <span className="tv-version-nav" data-version-nav>
      <button type="button" aria-label="Previous version" title="Previous version" onClick={() => go(-1)}>
        ‹
      </button>
      <span aria-label={`Version ${viewed.index + 1} of ${viewed.count}`} data-version-position>
        {viewed.index + 1} / {viewed.count}
      </span>
      <button type="button" aria-label="Next version" title="Next version" onClick={() => go(1)}>
        ›
      </button>
    </span>
  );
}
