// The relay client wired to this page: the browser's socket and network events, the keyring
// for the runner's identity, and the back end for what a peer may ask of the desktop. Every
// sign-in registers the desktop as a runner; one client per page takes remote requests, started
// only when the user allowed remote control and the back end's own dock is not running.
import { apiBase } from "../../../platform/apiBase";
import { isDesktopHost, os } from "../../../platform/host";
import { LOCAL_KEYS, readLocal, removeLocal, SECRET_ACCOUNTS, SECRET_SERVICE, writeLocal } from "../../../platform/localState";
import { native } from "../../../platform/native";
import { DEFAULT_BROWSER_SANDBOX, readSessionMessages, remoteTurn } from "../../chat";
import { useAgentBrowser } from "../../preview";
import { DesktopRelayClient, HEARTBEAT_MS, relayPlan, type DesktopAccess, type RelayDeps } from "./relayClient";
import { ensureDesktopDeviceSynced, sendHeartbeat, type RunnerIdentityStore, type SyncDeps } from "./runnerSync";

const NAMES = {
  runnerId: [SECRET_ACCOUNTS.runnerId, LOCAL_KEYS.runnerId],
  runnerToken: [SECRET_ACCOUNTS.runnerToken, LOCAL_KEYS.runnerToken],
  fingerprint: [SECRET_ACCOUNTS.runnerFingerprint, LOCAL_KEYS.runnerFingerprint],
} as const;

const identity: RunnerIdentityStore = {
  async get(name) {
    const [account, local] = NAMES[name];
    if (isDesktopHost()) {
      const v = await native.secretsGet(SECRET_SERVICE, account).catch(() => null);
      if (v) return v;
    }
    return readLocal(local);
  },
  async set(name, value) {
    const [account, local] = NAMES[name];
    if (isDesktopHost()) await native.secretsSet(SECRET_SERVICE, account, value);
    else writeLocal(local, value);
  },
  async delete(name) {
    const [account, local] = NAMES[name];
    removeLocal(local);
    if (isDesktopHost()) await native.secretsDelete(SECRET_SERVICE, account).catch(() => {});
  },
};

async function collectWorkspaces(): Promise<{ activeWorkspace: string | null; workspaces: string[] }> {
  if (!isDesktopHost()) return { activeWorkspace: null, workspaces: [] };
  const current = await native.workspaceCurrentDir().catch(() => null);
  const paths = await native.appWorkspacePaths().catch(() => null);
  const list = [current, paths?.workspaceDir].filter((p): p is string => typeof p === "string" && p !== "");
  return { activeWorkspace: current, workspaces: [...new Set(list)] };
}

const pagePlatform = () => (typeof navigator !== "undefined" && navigator.platform) || "desktop";

const syncDeps: SyncDeps = {
  fetch: (url, init) => fetch(url, init),
  identity,
  hostFacts: async () => {
    if (!isDesktopHost()) return { os: pagePlatform(), hostname: "desktop" };
    const [platform, hostname] = await Promise.all([os.platform().catch(() => pagePlatform()), os.hostname().catch(() => "desktop")]);
    return { os: platform, hostname: hostname || "desktop" };
  },
  collectWorkspaces,
};

function desktopAccess(): DesktopAccess | null {
  if (!isDesktopHost()) return null;
  return {
    workspaceDir: async () => {
      const dir = await native.workspaceCurrentDir().catch(() => null);
      return dir || null;
    },
    canonicalize: (path) => native.canonicalize(path),
    readDir: (path) => native.readDir(path),
    readFile: (path) => native.readFile(path),
    sessions: () => native.workspaceSessionLoadAll().catch(() => native.sessionLoadAll()),
    runTurn: remoteTurn,
    steer: (sessionId, prompt) => native.harnessSteerSession(sessionId, prompt),
    cancel: async (sessionId) => {
      await native.harnessCancelSession(sessionId);
      return true;
    },
    // The relay's terminal ids are the back end's session ids.
    shellOpen: (cwd) => native.shellSessionOpen(cwd),
    shellRun: (id, command, cwd, timeoutSecs) => native.shellSessionRun(id, command, cwd, timeoutSecs),
    shellClose: async (id) => {
      await native.shellSessionClose(id).catch(() => {});
    },
    browserStatus: () => native.browserStatus(),
    browserScreenshot,
    browserNavigate,
  };
}

// A picture goes straight to the back end: a peer watching the page is not one of the agent's
// steps, so it must not spend the step budget the agent's own browser tool is held to.
async function browserScreenshot(fullPage: boolean): Promise<string | null> {
  const { headless, viewport, timeout } = DEFAULT_BROWSER_SANDBOX;
  const shot = (await native.browserExecute("screenshot", { fullPage, timeout }, { headless, viewport })) as Record<string, unknown> | null;
  const base64 = shot?.base64 ?? shot?.data;
  if (typeof base64 !== "string" || !base64) return null;
  return `data:${typeof shot?.mime === "string" && shot.mime ? shot.mime : "image/png"};base64,${base64}`;
}

// Through the Agent Browser's store, so the preview pane shows what the remote peer drives.
async function browserNavigate(url: string): Promise<string> {
  const store = useAgentBrowser.getState();
  if (store.isBusy) throw new Error("The automated browser is busy");
  await store.navigate(url);
  const after = useAgentBrowser.getState();
  if (after.status === "error") throw new Error(after.error || "Browser navigation failed");
  return after.url;
}

// What end-to-end tests may change before the client starts.
export const relaySeams = { heartbeatMs: HEARTBEAT_MS };

function relayDeps(accountToken: () => string | null): RelayDeps {
  return {
    apiBase,
    openSocket: (url) => new WebSocket(url) as unknown as ReturnType<RelayDeps["openSocket"]>,
    heartbeat: (c, body) => sendHeartbeat(syncDeps.fetch, c.runnerId, c.runnerToken, body),
    reRegister: async () => {
      await identity.delete("runnerId");
      await identity.delete("runnerToken");
      return ensureDesktopDeviceSynced(accountToken(), syncDeps);
    },
    isOnline: () => typeof navigator === "undefined" || navigator.onLine !== false,
    listenNetwork: (onOnline, onOffline) => {
      window.addEventListener("online", onOnline);
      window.addEventListener("offline", onOffline);
      return () => {
        window.removeEventListener("online", onOnline);
        window.removeEventListener("offline", onOffline);
      };
    },
    collectWorkspaces,
    platform: pagePlatform,
    desktop: desktopAccess(),
    sessionMessages: readSessionMessages,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    heartbeatMs: relaySeams.heartbeatMs,
  };
}

let current: DesktopRelayClient | null = null;
let syncing = 0;

// Sign-in and a consent change can ask at once: they share one registration, so the account
// never gets two runners for this desktop. A request under another token (a browser sign-in
// after an API key) waits for the one in flight and then finds its stored identity, which it
// checks against that account's list instead of registering the desktop a second time.
let registering: { token: string; answer: ReturnType<typeof ensureDesktopDeviceSynced> } | null = null;
function registerOnce(accountToken: string): ReturnType<typeof ensureDesktopDeviceSynced> {
  if (registering?.token === accountToken) return registering.answer;
  const before = registering?.answer.catch(() => null) ?? Promise.resolve(null);
  const answer = before
    .then(() => ensureDesktopDeviceSynced(accountToken, syncDeps))
    .finally(() => {
      if (registering?.answer === answer) registering = null;
    });
  registering = { token: accountToken, answer };
  return answer;
}

export function getDesktopRelayClient(): DesktopRelayClient | null {
  return current;
}

export function stopDesktopRelay(): void {
  syncing++;
  current?.stop();
  current = null;
}

// Called after every sign-in and whenever the consent changes.
export async function syncDesktopRelay(accountToken: string | null, remoteControlEnabled: boolean): Promise<void> {
  const run = ++syncing;
  if (!accountToken) return stopDesktopRelay();
  const status = isDesktopHost() ? await native.controlStatus().catch(() => null) : null;
  if (run !== syncing) return;
  const plan = relayPlan(true, remoteControlEnabled, status);
  if (plan !== "serve") {
    current?.stop();
    current = null;
  }
  if (plan === "none") return;
  const credentials = await registerOnce(accountToken);
  if (run !== syncing || !credentials || plan !== "serve") return;
  if (current && current.runnerId === credentials.runnerId) return;
  current?.stop();
  current = new DesktopRelayClient(
    credentials,
    relayDeps(() => accountToken),
  );
  current.start();
}
