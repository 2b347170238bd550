// The external agents this device has and their last probe, shared by the pages that list them.
import { create } from "zustand";

import { isNativeHarnessAvailable, native } from "../../../platform/native";
import type { DetectedAgent, RegistryEntry } from "./rules";

export interface AgentEntry {
  id: string;
  name: string;
  description?: string;
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  builtin?: boolean;
  catalogId?: string;
  version?: string;
  enabled: boolean;
}

export interface ProbeResult {
  ok?: boolean;
  agentId?: string;
  protocolVersion?: number;
  agentInfo?: { name?: string; version?: string };
  needsAuth?: boolean;
  authMethods?: Array<{ id: string; name?: string; type?: string; description?: string }>;
  error?: string;
}

export const SELF_AGENT = "torvanel-self";

interface AgentsState {
  agents: AgentEntry[];
  probes: Record<string, ProbeResult>;
  probing: Record<string, boolean>;
  authenticating: Record<string, boolean>;
  loading: boolean;
  catalog: RegistryEntry[];
  catalogFetchedAt: number | null;
  catalogOffline: boolean;
  catalogError: string | null;
  catalogLoading: boolean;
  adding: Record<string, boolean>;
  detected: DetectedAgent[];
  detecting: boolean;
  loadAgents(): Promise<void>;
  loadCatalog(refresh?: boolean): Promise<void>;
  loadDetected(): Promise<void>;
  install(agentId: string): Promise<void>;
  addDetected(agentId: string): Promise<void>;
  saveAgent(entry: AgentEntry): Promise<unknown>;
  removeAgent(agentId: string): Promise<void>;
  removeCatalogAgent(agentId: string): Promise<void>;
  setEnabled(agentId: string, enabled: boolean): Promise<void>;
  authenticate(agentId: string, methodId: string): Promise<ProbeResult | null>;
  probe(agentId: string): Promise<ProbeResult | null>;
  // Loads the list and probes every enabled agent; failures count as no agents or no probe.
  refresh(): Promise<void>;
}

const flag = (map: Record<string, boolean>, id: string, on: boolean) => ({ ...map, [id]: on });

export const useAgentsStore = create<AgentsState>((set, get) => ({
  agents: [],
  probes: {},
  probing: {},
  authenticating: {},
  loading: false,
  catalog: [],
  catalogFetchedAt: null,
  catalogOffline: false,
  catalogError: null,
  catalogLoading: false,
  adding: {},
  detected: [],
  detecting: false,
  async loadAgents() {
    if (!isNativeHarnessAvailable()) return;
    set({ loading: true });
    try {
      const list = await native.acpListAgents<unknown>();
      if (Array.isArray(list)) set({ agents: list as AgentEntry[] });
    } catch (error) {
      console.error("Failed to load ACP agents:", error);
    } finally {
      set({ loading: false });
    }
  },
  async probe(agentId) {
    set({ probing: flag(get().probing, agentId, true) });
    try {
      const result = await native.acpProbeAgent<ProbeResult>(agentId);
      set({ probes: { ...get().probes, [agentId]: result } });
      return result;
    } catch {
      return null;
    } finally {
      set({ probing: flag(get().probing, agentId, false) });
    }
  },
  async refresh() {
    set({ loading: true });
    await get().loadAgents();
    set({ loading: true });
    await Promise.all(
      get()
        .agents.filter((a) => a.enabled)
        .map((a) => get().probe(a.id)),
    );
    set({ loading: false });
  },
  async loadCatalog(refresh = false) {
    if (!isNativeHarnessAvailable()) return;
    set({ catalogLoading: true });
    try {
      const r = (await native.acpCatalogList<Record<string, unknown>>(refresh)) ?? {};
      set({
        catalog: Array.isArray(r.agents) ? (r.agents as RegistryEntry[]) : [],
        catalogFetchedAt: typeof r.fetchedAt === "number" ? r.fetchedAt : null,
        catalogOffline: r.offline === true,
        catalogError: typeof r.error === "string" ? r.error : null,
      });
    } catch (error) {
      set({ catalogError: error instanceof Error ? error.message : String(error) });
    } finally {
      set({ catalogLoading: false });
    }
  },
  async loadDetected() {
    if (!isNativeHarnessAvailable()) return;
    set({ detecting: true });
    try {
      const list = await native.acpDetectAgents<unknown>();
      if (Array.isArray(list)) set({ detected: list as DetectedAgent[] });
    } catch (error) {
      console.error("Failed to detect ACP agents on this device:", error);
    } finally {
      set({ detecting: false });
    }
  },
  async install(agentId) {
    set({ adding: flag(get().adding, agentId, true) });
    try {
      await native.acpCatalogAdd(agentId);
      await get().loadAgents();
      await get().loadCatalog();
      await get().probe(agentId);
    } finally {
      set({ adding: flag(get().adding, agentId, false) });
    }
  },
  async addDetected(agentId) {
    set({ adding: flag(get().adding, agentId, true) });
    try {
      await native.acpAddDetectedAgent(agentId);
      await get().loadAgents();
      await get().loadDetected();
      await get().probe(agentId);
    } finally {
      set({ adding: flag(get().adding, agentId, false) });
    }
  },
  async saveAgent(entry) {
    const saved = await native.acpSaveAgent(entry as unknown as Record<string, unknown>);
    await get().loadAgents();
    return saved;
  },
  async removeAgent(agentId) {
    await native.acpRemoveAgent(agentId);
    const { [agentId]: _gone, ...rest } = get().probes;
    set({ probes: rest });
    await get().loadAgents();
  },
  async removeCatalogAgent(agentId) {
    await native.acpCatalogRemove(agentId);
    const { [agentId]: _gone, ...rest } = get().probes;
    set({ probes: rest });
    await get().loadAgents();
    await get().loadCatalog();
  },
  async setEnabled(agentId, enabled) {
    await native.acpSetAgentEnabled(agentId, enabled);
    await get().loadAgents();
  },
  async authenticate(agentId, methodId) {
    set({ authenticating: flag(get().authenticating, agentId, true) });
    try {
      const result = await native.acpAuthenticate<ProbeResult>(agentId, methodId);
      set({ probes: { ...get().probes, [agentId]: result } });
      return result;
    } finally {
      set({ authenticating: flag(get().authenticating, agentId, false) });
    }
  },
}));
