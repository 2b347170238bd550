// The external agents this device has and their last probe, shared by the pages that list them.
import { create } from "zustand";

import { isNativeHarnessAvailable, native } from "../../../platform/native";
import type { AgentEntry, CatalogEntry, DetectedAgent, ProbeResult } from "../../../platform/native/replies/acp";

export type { AgentEntry, ProbeResult };

export const SELF_AGENT = "torvanel-self";

interface AgentsState {
  agents: AgentEntry[];
  probes: Record<string, ProbeResult>;
  probing: Record<string, boolean>;
  authenticating: Record<string, boolean>;
  loading: boolean;
  catalog: CatalogEntry[];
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
      set({ agents: await native.acpListAgents() });
    } catch (error) {
      console.error("Failed to load ACP agents:", error);
    } finally {
      set({ loading: false });
    }
  },
  async probe(agentId) {
    set({ probing: flag(get().probing, agentId, true) });
    try {
      const result = await native.acpProbeAgent(agentId);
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
      const r = await native.acpCatalogList(refresh);
      set({ catalog: r.agents, catalogFetchedAt: r.fetchedAt ?? null, catalogOffline: r.offline, catalogError: r.error ?? null });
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
      set({ detected: await native.acpDetectAgents() });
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
    const saved = await native.acpSaveAgent(entry);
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
      const result = await native.acpAuthenticate(agentId, methodId);
      set({ probes: { ...get().probes, [agentId]: result } });
      return result;
    } finally {
      set({ authenticating: flag(get().authenticating, agentId, false) });
    }
  },
}));
