// The page's one session manager over the back end, and the calls the editor and the agent's
// language tool make of it.
import { toast } from "sonner";

import { invoke } from "../../../platform/host";
import { usePreferencesStore } from "../../../platform/settings/preferences";
import { callEnv } from "../../../platform/workspaceEnv";
import { getContributedLspServers } from "../../extensions";
import { BUILT_IN_PRESETS, customPresets, extensionOf, type ServerPreset } from "./presets";
import { SessionManager, type Attachment } from "./sessions";
import { LspChannelTransport } from "./transport";

export function allPresets(): ServerPreset[] {
  const prefs = usePreferencesStore.getState();
  return [...BUILT_IN_PRESETS, ...getContributedLspServers(), ...customPresets(Array.isArray(prefs.lspCustomServers) ? prefs.lspCustomServers : [])];
}

export const lspManager = new SessionManager({
  presets: allPresets,
  activation: () => usePreferencesStore.getState().lspActivation ?? {},
  isLocal: () => callEnv().kind !== "wsl",
  detect: (command) => invoke<string | null>("lsp_detect", { command }),
  resolveRoot: (path, markers) => invoke<string | null>("lsp_resolve_root", { path, markers }),
  hostPid: () => invoke<number>("lsp_host_pid"),
  async start(o) {
    const t = new LspChannelTransport();
    t.onError = (e) => console.warn("[lsp] send failed", e);
    await t.start(o);
    return t;
  },
  toast: (title, description) => toast.error(title, { description }),
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
});

// Disabling a preset stops its servers.
let lastActivation = usePreferencesStore.getState().lspActivation;
usePreferencesStore.subscribe((s) => {
  if (s.lspActivation === lastActivation) return;
  lastActivation = s.lspActivation;
  lspManager.applyActivation(s.lspActivation ?? {});
});

export interface HeadlessSession {
  client: Attachment["client"];
  uri: string;
  root: string;
  languageId: string;
  alreadyOpen: boolean;
  release(): void;
}

// A session for a tool that queries the server without an editor; it waits for the server's
// initialization. The caller opens the document itself when `alreadyOpen` is false.
export async function acquireHeadlessSession(path: string): Promise<HeadlessSession | null> {
  const a = await lspManager.acquire(path, extensionOf(path));
  if (!a) return null;
  try {
    await a.client.initialized;
  } catch {
    a.release();
    return null;
  }
  const alreadyOpen = a.session.opened.has(a.uri);
  if (!alreadyOpen) a.session.opened.add(a.uri);
  return { client: a.client, uri: a.uri, root: a.root, languageId: a.languageId, alreadyOpen, release: a.release };
}

export const notifySaved = (path: string) => lspManager.notifySaved(path);
export const stopPreset = (presetId: string) => lspManager.stopPreset(presetId);
