// The MCP server store: the configurations of mcp.json, their secrets in the keychain and the
// back end's connections. Every operation swallows and logs its failures; a server that cannot
// connect keeps its error, which the page shows and acts on.
import { create } from "zustand";

import { MCP_SECRET_SERVICE } from "../../platform/localState";
import { native } from "../../platform/native";
import { errorText } from "../../platform/strings";
import { forgetApprovals, needsApproval, recordApproval } from "./approvals";
import { storeFile, type McpFile, type ServerMap } from "./file";
import {
  credentialAccount,
  isHttp,
  isValidConfig,
  MISSING_CREDENTIAL,
  NEEDS_APPROVAL,
  sameConfig,
  SIGN_IN_REQUIRED,
  type McpServerConfig,
  type McpStatus,
} from "./rules";

type Flags = Record<string, boolean>;

export interface McpState {
  servers: ServerMap;
  connected: Flags;
  statuses: Record<string, McpStatus>;
  errors: Record<string, string>;
  connecting: Flags;
  // Stdio servers waiting for the user to approve their command, oldest first.
  approvalQueue: string[];
  // Servers an agent asked for, held back from mcp.json until the user approves them.
  proposals: ServerMap;
  // Whether this window read mcp.json yet; until then there is nothing to reconcile against.
  loaded: boolean;
  refreshStatuses(): Promise<void>;
  loadServers(): Promise<void>;
  // `approved`: the user asked for this server on the page, so its command may start.
  saveServer(name: string, config: McpServerConfig, options?: { approved?: boolean }): Promise<void>;
  addServer(name: string, config: McpServerConfig, options?: { approved?: boolean }): Promise<void>;
  removeServer(name: string): Promise<void>;
  connectServer(name: string): Promise<void>;
  setServerCredentials(name: string, values: Record<string, string>): Promise<void>;
  disconnectServer(name: string): Promise<void>;
  disconnectAll(): Promise<void>;
  refreshServer(name: string): Promise<void>;
  reconcile(): Promise<void>;
  approve(name: string): Promise<void>;
  keepStopped(name: string): void;
  // Resolves with the user's answer for a server in the approval queue (true: approved).
  decision(name: string): Promise<boolean>;
  // An agent's server: saved and connected once the user approves its command (at once when
  // that exact configuration was approved before); refused, nothing is saved. Resolves with
  // whether it was saved.
  propose(name: string, config: McpServerConfig): Promise<boolean>;
}

let file: McpFile = storeFile();
// Test seam: another mcp.json.
export function setMcpFile(next: McpFile): void {
  file = next;
}

const waiting = new Map<string, Array<(approved: boolean) => void>>();
function settle(name: string, approved: boolean) {
  for (const resolve of waiting.get(name) ?? []) resolve(approved);
  waiting.delete(name);
}

const without = <T>(map: Record<string, T>, name: string) => {
  const next = { ...map };
  delete next[name];
  return next;
};

async function resolveCredentials(name: string, c: McpServerConfig): Promise<Record<string, string>> {
  if (isHttp(c) && c.oauth) {
    const token = await native.mcpOAuthAccessToken(name).catch(() => null);
    if (!token) throw new Error(SIGN_IN_REQUIRED);
    return { Authorization: `Bearer ${token}` };
  }
  const resolved: Record<string, string> = {};
  for (const cred of c.credentials ?? []) {
    let secret: string | null = null;
    try {
      const v = await native.secretsGet(MCP_SECRET_SERVICE, credentialAccount(name, cred.key));
      secret = typeof v === "string" && v !== "" ? v : null;
    } catch {
      secret = null;
    }
    if (secret === null) {
      if (cred.optional) continue;
      throw new Error(`${MISSING_CREDENTIAL} ${cred.key}`);
    }
    resolved[cred.key] = `${cred.prefix ?? ""}${secret}`;
  }
  return resolved;
}

export const useMcpStore = create<McpState>()((set, get) => {
  const flag = (key: "connected" | "connecting", name: string, on: boolean) => set((s) => ({ [key]: { ...s[key], [name]: on } }));
  const writeFile = (servers: ServerMap, tag: string) => file.write(servers).catch((error) => console.error(`[torvanel] ${tag}`, error));

  return {
    servers: {},
    connected: {},
    statuses: {},
    errors: {},
    connecting: {},
    approvalQueue: [],
    proposals: {},
    loaded: false,

    async refreshStatuses() {
      try {
        const list = await native.mcpServerStatuses();
        const statuses = { ...get().statuses };
        const connected = { ...get().connected };
        for (const s of list) {
          statuses[s.server] = s;
          connected[s.server] = s.connected;
        }
        set({ statuses, connected });
      } catch (error) {
        console.error("[torvanel] Failed to fetch MCP statuses:", error);
      }
    },

    async loadServers() {
      try {
        const servers = await file.read();
        set({ loaded: true });
        if (servers) {
          set({ servers });
          for (const name of Object.keys(servers)) await get().connectServer(name);
        }
        await get().refreshStatuses();
      } catch (error) {
        console.error("[torvanel] Failed to load MCP servers:", error);
      }
    },

    async saveServer(name, config, options) {
      if (options?.approved) recordApproval(name, config);
      const servers = { ...get().servers, [name]: config };
      set({ servers });
      await writeFile(servers, "Failed to save MCP servers:");
    },

    async addServer(name, config, options) {
      await get().saveServer(name, config, options);
      await get().connectServer(name);
    },

    async removeServer(name) {
      const config = get().servers[name];
      await get().disconnectServer(name);
      for (const cred of config?.credentials ?? []) await native.secretsDelete(MCP_SECRET_SERVICE, credentialAccount(name, cred.key)).catch(() => {});
      // A token from an earlier sign-in must not outlive the server it was for.
      await native.mcpOAuthSignOut(name).catch(() => {});
      forgetApprovals(name);
      settle(name, false);
      const s = get();
      const servers = without(s.servers, name);
      set({ servers, statuses: without(s.statuses, name), errors: without(s.errors, name), approvalQueue: s.approvalQueue.filter((n) => n !== name) });
      await writeFile(servers, "Failed to remove MCP server:");
    },

    async connectServer(name) {
      const config = get().servers[name];
      if (!config) return;
      if (needsApproval(name, config)) {
        set((s) => ({
          connected: { ...s.connected, [name]: false },
          errors: { ...s.errors, [name]: NEEDS_APPROVAL },
          approvalQueue: s.approvalQueue.includes(name) ? s.approvalQueue : [...s.approvalQueue, name],
        }));
        return;
      }
      flag("connecting", name, true);
      try {
        const resolved = await resolveCredentials(name, config);
        if (isHttp(config)) await native.mcpConnectHttp(name, config.url ?? "", { ...(config.headers ?? {}), ...resolved }, config.allowPrivate ?? false);
        else await native.mcpConnect(name, config.command ?? "", config.args ?? [], { ...(config.env ?? {}), ...resolved }, config.cwd);
        set((s) => ({ connected: { ...s.connected, [name]: true }, errors: without(s.errors, name) }));
        await get().refreshStatuses();
      } catch (error) {
        console.error(`[torvanel] Failed to connect to MCP server ${name}:`, error);
        set((s) => ({ connected: { ...s.connected, [name]: false }, errors: { ...s.errors, [name]: errorText(error) } }));
      } finally {
        flag("connecting", name, false);
      }
    },

    async setServerCredentials(name, values) {
      for (const [key, value] of Object.entries(values)) {
        if (!value.trim()) continue;
        await native.secretsSet(MCP_SECRET_SERVICE, credentialAccount(name, key), value);
      }
      await get().connectServer(name);
    },

    async disconnectServer(name) {
      try {
        await native.mcpDisconnect(name);
      } catch (error) {
        console.error(`[torvanel] Failed to disconnect MCP server ${name}:`, error);
      }
      set((s) => ({ connected: { ...s.connected, [name]: false }, statuses: without(s.statuses, name) }));
    },

    async disconnectAll() {
      const s = get();
      // The registry's own list too: a server this store never heard of still goes.
      const running = await native.mcpServerStatuses().catch((e: unknown) => (console.debug("[mcp] mcp_server_statuses failed:", String(e)), []));
      const names = new Set([...Object.keys(s.connected).filter((n) => s.connected[n]), ...Object.keys(s.statuses), ...running.map((r) => r.server)]);
      for (const name of names) await native.mcpDisconnect(name).catch(() => {});
      set({ connected: {}, statuses: {}, errors: {} });
    },

    async refreshServer(name) {
      try {
        const status = await native.mcpRefreshTools(name);
        set((s) => ({ statuses: { ...s.statuses, [name]: status }, connected: { ...s.connected, [name]: status.connected } }));
      } catch (error) {
        set((s) => ({ errors: { ...s.errors, [name]: errorText(error) } }));
      }
    },

    async reconcile() {
      let read: ServerMap | undefined;
      try {
        read = await file.reload();
      } catch (error) {
        console.error("[torvanel] Failed to reload MCP servers:", error);
        return;
      }
      const next: ServerMap = {};
      for (const [name, c] of Object.entries(read ?? {})) if (isValidConfig(c)) next[name] = c;
      const known = get().servers;
      const added = Object.keys(next).filter((n) => !known[n]);
      const changed = Object.keys(next).filter((n) => known[n] && !sameConfig(known[n], next[n]));
      const removed = Object.keys(known).filter((n) => !next[n]);
      if (!added.length && !changed.length && !removed.length) return;
      set({ servers: next });
      for (const name of removed) await get().disconnectServer(name);
      for (const name of changed) {
        await get().disconnectServer(name);
        await get().connectServer(name);
      }
      for (const name of added) await get().connectServer(name);
    },

    async approve(name) {
      const proposal = get().proposals[name];
      const config = proposal ?? get().servers[name];
      set((s) => ({ approvalQueue: s.approvalQueue.filter((n) => n !== name), errors: without(s.errors, name), proposals: without(s.proposals, name) }));
      if (!config) return settle(name, false);
      recordApproval(name, config);
      if (proposal) {
        // A server of that name may run an older configuration; it goes before the new one starts.
        if (get().servers[name]) await get().disconnectServer(name);
        await get().saveServer(name, proposal);
      }
      await get().connectServer(name);
      settle(name, true);
    },

    keepStopped(name) {
      set((s) => ({ approvalQueue: s.approvalQueue.filter((n) => n !== name), proposals: without(s.proposals, name) }));
      settle(name, false);
    },

    decision(name) {
      if (!get().approvalQueue.includes(name)) return Promise.resolve(!needsApproval(name, get().servers[name] ?? {}));
      return new Promise((resolve) => waiting.set(name, [...(waiting.get(name) ?? []), resolve]));
    },

    async propose(name, config) {
      if (!needsApproval(name, config)) {
        await get().addServer(name, config);
        return true;
      }
      set((s) => ({
        proposals: { ...s.proposals, [name]: config },
        approvalQueue: s.approvalQueue.includes(name) ? s.approvalQueue : [...s.approvalQueue, name],
      }));
      return new Promise((resolve) => waiting.set(name, [...(waiting.get(name) ?? []), resolve]));
    },
  };
});

// An agent's tool may have edited mcp.json; the file is read again shortly after the last one.
let reconcileTimer: ReturnType<typeof setTimeout> | undefined;
export function reconcileSoon(delayMs = 300): void {
  if (!useMcpStore.getState().loaded) return;
  clearTimeout(reconcileTimer);
  reconcileTimer = setTimeout(() => void useMcpStore.getState().reconcile(), delayMs);
}
