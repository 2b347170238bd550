// The Agent Browser mode of the preview pane: the agent's own headless browser driven through
// the browser layer, with its latest screenshot and page HTML kept for the pane to show.
import { create } from "zustand";

import { closeBrowser, executeBrowserAction, meterTotals, resetMeter, type BrowserInput, type BrowserResult } from "../chat";

export type EngineMode = "native" | "proxied" | "agent";
export type AgentBrowserStatus = "idle" | "loading" | "running" | "error";

export interface AgentBrowserFields {
  url: string;
  pageTitle: string;
  engineMode: EngineMode;
  status: AgentBrowserStatus;
  error: string | null;
  stepCount: number;
  costUsd: number;
  screenshotDataUrl: string | null;
  pageHtml: string | null;
  isBusy: boolean;
  lastSyncAt: number | null;
}

export interface AgentBrowserStore extends AgentBrowserFields {
  navigate(url: string): Promise<void>;
  goBack(): Promise<void>;
  goForward(): Promise<void>;
  reload(): Promise<void>;
  stop(): void;
  executeAction(input: BrowserInput): Promise<BrowserResult>;
  captureScreenshot(): Promise<void>;
  refreshState(): Promise<void>;
  resetMetering(): void;
  closeBrowser(): Promise<void>;
  setError(error: string | null): void;
  setEngineMode(mode: EngineMode): void;
}

const INITIAL: AgentBrowserFields = {
  url: "",
  pageTitle: "",
  engineMode: "native",
  status: "idle",
  error: null,
  stepCount: 0,
  costUsd: 0,
  screenshotDataUrl: null,
  pageHtml: null,
  isBusy: false,
  lastSyncAt: null,
};

// Actions after which the page may look different.
const CHANGES_PAGE = new Set(["navigate", "back", "scroll", "scroll_to", "tap", "type_text", "click", "type"]);

const text = (v: unknown) => (typeof v === "string" ? v : "");
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const useAgentBrowser = create<AgentBrowserStore>()((set, get) => {
  const totals = () => {
    const t = meterTotals();
    return { stepCount: t.steps, costUsd: t.costUsd };
  };
  const extractHtml = async () => {
    const page = await executeBrowserAction({ action: "extract", selector: "html" });
    if (typeof page.html === "string") set({ pageHtml: page.html });
  };
  // A navigation-like action: loading, then the page's url and title, its picture and HTML.
  const load = async (input: BrowserInput, urlOf: (r: BrowserResult) => string) => {
    if (get().status === "loading" || get().status === "running") return;
    set({ status: "loading", isBusy: true, error: null });
    try {
      const r = await executeBrowserAction(input);
      if (r.error) {
        set({ status: "error", error: text(r.error), isBusy: false, ...totals() });
        return;
      }
      set({ url: urlOf(r) || get().url, pageTitle: text(r.title), status: "idle", isBusy: false, lastSyncAt: Date.now(), ...totals() });
      await get().captureScreenshot();
      await extractHtml();
      await get().refreshState();
    } catch (error) {
      set({ status: "error", error: errorText(error), isBusy: false });
    }
  };
  return {
    ...INITIAL,
    // The pane shows this browser itself: no preview tab is opened for its pages.
    navigate: (url) => load({ action: "navigate", url, openInApp: false }, (r) => text(r.url) || url),
    goBack: () => load({ action: "back" }, (r) => text(r.url)),
    goForward: () => load({ action: "eval", js: "history.go(1); window.location.href" }, (r) => text(r.result) || text(r.url)),
    async reload() {
      if (get().url) await get().navigate(get().url);
    },
    stop() {
      set({ status: "idle", isBusy: false });
    },
    async executeAction(input) {
      set({ status: "running", isBusy: true });
      try {
        const r = await executeBrowserAction(input);
        set({
          url: text(r.url) || get().url,
          pageTitle: text(r.title) || get().pageTitle,
          status: r.error ? "error" : "idle",
          error: r.error ? text(r.error) : null,
          isBusy: false,
          lastSyncAt: Date.now(),
          ...totals(),
        });
        if (CHANGES_PAGE.has(input.action) && !r.error) {
          await get().captureScreenshot();
          await extractHtml();
        }
        return r;
      } catch (error) {
        set({ status: "error", error: errorText(error), isBusy: false });
        return { error: errorText(error) };
      }
    },
    async captureScreenshot() {
      const r = await executeBrowserAction({ action: "screenshot" });
      if (typeof r.base64 === "string" && r.base64) set({ screenshotDataUrl: `data:image/png;base64,${r.base64}`, ...totals() });
    },
    async refreshState() {
      const r = await executeBrowserAction({ action: "state" });
      set({
        ...(text(r.url) ? { url: text(r.url) } : {}),
        ...(text(r.title) ? { pageTitle: text(r.title) } : {}),
        ...(typeof r.steps === "number" ? { stepCount: r.steps } : {}),
        ...(typeof r.costUsd === "number" ? { costUsd: r.costUsd } : {}),
      });
    },
    resetMetering() {
      resetMeter();
      set({ stepCount: 0, costUsd: 0 });
    },
    async closeBrowser() {
      await closeBrowser();
      set({ ...INITIAL });
    },
    setError: (error) => set({ error, status: error ? "error" : get().status }),
    setEngineMode: (engineMode) => set({ engineMode }),
  };
});
