// Each pane keeps the HTML it fetched for its snapshot view, by URL, and fetches a page that a
// frame shows ahead of time, so that switching to the snapshot view is immediate. A dev
// server's page changes as the user works, so a loopback copy is fetched again every while.
import { native } from "../../platform/native";
import { isEmbeddable, isLoopbackUrl } from "./address";
import type { EngineMode } from "./agentBrowser";

export const PREFETCH_DELAY_MS = 400;
export const LOOPBACK_REFRESH_MS = 8_000;
// A page can be megabytes; a pane keeps the copies of its last few addresses only.
export const SNAPSHOT_CACHE_LIMIT = 8;

// Loopback pages come through the local preview fetch, others through the web fetch.
export const fetchPageHtml = (url: string): Promise<string> => (isLoopbackUrl(url) ? native.previewFetchLocalHtml(url) : native.webFetchHtml(url));

export interface PrefetchPlan {
  delayMs: number;
  everyMs: number | null;
}

// Only a page that the live engine shows in a frame is fetched ahead: its copy is what the
// page tools switch to.
export function prefetchPlan(mode: EngineMode, url: string, live: boolean): PrefetchPlan | null {
  if (!live || mode !== "native" || !url || !isEmbeddable(url)) return null;
  return { delayMs: PREFETCH_DELAY_MS, everyMs: isLoopbackUrl(url) ? LOOPBACK_REFRESH_MS : null };
}

export class SnapshotCache {
  private readonly entries = new Map<string, Promise<string>>();

  constructor(
    private readonly fetchHtml: (url: string) => Promise<string>,
    private readonly limit = SNAPSHOT_CACHE_LIMIT,
  ) {}

  // The page's HTML: the copy kept (or being fetched) for the URL, else a fresh fetch.
  html(url: string): Promise<string> {
    const kept = this.entries.get(url);
    if (!kept) return this.fetch(url);
    this.entries.delete(url);
    this.entries.set(url, kept);
    return kept;
  }

  // Fetches the page again; until the new copy arrives the older one stays, and it stays
  // too when the new fetch fails.
  fetch(url: string): Promise<string> {
    const before = this.entries.get(url);
    const p = this.fetchHtml(url);
    this.entries.delete(url);
    this.entries.set(url, p);
    for (const oldest of this.entries.keys()) {
      if (this.entries.size <= this.limit) break;
      this.entries.delete(oldest);
    }
    p.catch(() => {
      if (this.entries.get(url) !== p) return;
      if (before) this.entries.set(url, before);
      else this.entries.delete(url);
    });
    return p;
  }

  drop(url: string): void {
    this.entries.delete(url);
  }

  has(url: string): boolean {
    return this.entries.has(url);
  }
}
