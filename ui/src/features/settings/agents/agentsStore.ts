// The external agents this device has and their last probe, shared by the pages that list them.
import { create } from "zustand";

import { isNativeHarnessAvailable, native } from "../../../platform/native";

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
  loading: boolean;
  loadAgents(): Promise<void>;
  probe(agentId: string): Promise<ProbeResult | null>;
  // Loads the list and probes every enabled agent; failures count as no agents or no probe.
  refresh(): Promise<void>;
}

const flag = (map: Record<string, boolean>, id: string, on: boolean) => ({ ...map, [id]: on });

export const useAgentsStore = create<AgentsState>((set, get) => ({
  agents: [],
  probes: {},
  probing: {},
  loading: false,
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
}));
