// Fetches the page a frame shows into the pane's snapshot cache shortly after each address or
// reload change, and again every while for a dev server's page. Failures are left for the
// snapshot view to show, should the user switch to it.
import { useEffect } from "react";

import type { EngineMode } from "./agentBrowser";
import { prefetchPlan, type SnapshotCache } from "./snapshotCache";

const ignore = () => {};

export function useSnapshotPrefetch(cache: SnapshotCache, mode: EngineMode, url: string, reloadKey: number, live: boolean): void {
  useEffect(() => {
    const plan = prefetchPlan(mode, url, live);
    if (!plan) return;
    const fetch = () => void cache.fetch(url).catch(ignore);
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      fetch();
      if (plan.everyMs) every = setInterval(fetch, plan.everyMs);
    }, plan.delayMs);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [cache, mode, url, reloadKey, live]);
}
