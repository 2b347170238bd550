// The Connected Usage page: what the user's conversations used, by external agent and by
// provider, with the agents and provider keys of this device.
import { useEffect, useMemo, useState } from "react";

import { Badge, Button } from "../../../kit/controls/primitives";
import { Icon } from "../../../kit/icons";
import { native } from "../../../platform/native";
import { agentInfoText } from "../../../platform/native/replies/acp";
import { openSettingsSection } from "../../../workspace/settingsPage";
import { PROVIDERS, useChatStore } from "../../chat";
import { useAgentsStore, SELF_AGENT, type AgentEntry, type ProbeResult } from "../agents/agentsStore";
import { PageFrame, Row } from "../blocks";
import { useProviderKeys } from "./keysState";
import { sumOf, tokensText, usageLine, usageTotals, type LedgerEntry } from "./usage";

// Every conversation's ledger: the ones in memory, the others read from disk.
function useAllLedgers(): LedgerEntry[][] {
  const sessions = useChatStore((s) => s.sessions);
  const inMemory = useChatStore((s) => s.ledgers);
  const [read, setRead] = useState<Record<string, LedgerEntry[]>>({});
  useEffect(() => {
    let live = true;
    const missing = sessions.map((s) => s.id).filter((id) => !(id in inMemory));
    void Promise.all(
      missing.map((id) =>
        native.sessionLoadLedger(id).then(
          (v) => [id, v as LedgerEntry[]] as const,
          () => [id, []] as const,
        ),
      ),
    ).then((pairs) => live && setRead(Object.fromEntries(pairs)));
    return () => {
      live = false;
    };
  }, [sessions, inMemory]);
  return useMemo(
    () => [
      ...Object.values(inMemory),
      ...Object.entries(read)
        .filter(([id]) => !(id in inMemory))
        .map(([, l]) => l),
    ],
    [inMemory, read],
  );
}

function agentStatus(a: AgentEntry, p: ProbeResult | undefined): string {
  if (!a.enabled) return "Disabled";
  if (p?.ok && !p.needsAuth) return "Authenticated & ready";
  if (p?.needsAuth) return "Sign-in required";
  return p?.error || "Not detected on PATH";
}
const agentBadge = (a: AgentEntry, p: ProbeResult | undefined) => (!a.enabled ? "Off" : p?.needsAuth ? "Setup needed" : p?.ok ? "Connected" : "Off");

export function ConnectedUsagePage() {
  const ledgers = useAllLedgers();
  const totals = useMemo(() => usageTotals(ledgers), [ledgers]);
  const { agents, probes, loading, refresh } = useAgentsStore();
  const keys = useProviderKeys((s) => s.keys);
  useEffect(() => {
    void useProviderKeys.getState().load();
    void refresh();
  }, [refresh]);
  const agentSum = sumOf(totals.agents.values());
  const keyed = PROVIDERS.filter((p) => !!keys[p.id]);
  const keyedSum = sumOf(totals.providers.values());
  const shownAgents = agents.filter((a) => a.id !== SELF_AGENT);
  return (
    <PageFrame title="Connected Usage" description="External agent subscriptions (Codex, Claude, OpenCode, etc.) and provider keys configured on this device.">
      <div className="tv-settings-group" data-settings-row="connected-usage">
        <Row
          title="Total Usage (Including ACP & BYOK)"
          description="Combined usage counted across External Agents (ACP), BYOK provider keys, and active sessions."
          value={usageLine(totals.all)}
        />
      </div>
      <div className="tv-settings-group tv-settings-card">
        <div className="tv-settings-card-header">
          <strong>Connected ACPs & Subscriptions</strong>
          <Button variant="ghost" size="xs" onClick={() => void refresh()} disabled={loading}>
            <Icon name="refresh" className={loading ? "tv-spinner" : undefined} /> Refresh
          </Button>
        </div>
        <span className="tv-settings-status">
          External agent subscriptions detected on this device · {agentSum.turns} turns · {tokensText(agentSum.tokens)} tokens
        </span>
        {shownAgents.length === 0 && (
          <span className="tv-settings-status">{loading ? "Probing connected external agents…" : "No external ACP agents configured on this device yet."}</span>
        )}
        {shownAgents.map((a) => {
          const p = probes[a.id];
          const used = totals.agents.get(a.id);
          return (
            <Row
              key={a.id}
              title={
                <>
                  {a.name} {agentInfoText(p, "version") && <span className="tv-settings-status">v{agentInfoText(p, "version")}</span>}
                </>
              }
              description={agentStatus(a, p)}
              value={used ? `${used.turns}t · ${tokensText(used.tokens)} tok` : undefined}
              control={<Badge variant="secondary">{agentBadge(a, p)}</Badge>}
            />
          );
        })}
        <Button variant="link" size="xs" onClick={() => openSettingsSection("acp")}>
          Manage External Agents (ACP) →
        </Button>
      </div>
      <div className="tv-settings-group tv-settings-card">
        <strong>BYOK Provider Keys & Usage</strong>
        <span className="tv-settings-status">
          Direct BYOK accounts stored in your local OS keychain · {keyedSum.turns} turns · {tokensText(keyedSum.tokens)} tokens · ${keyedSum.cost.toFixed(2)}
        </span>
        {keyed.length === 0 && <span className="tv-settings-status">No BYOK provider keys saved yet.</span>}
        {keyed.map((p) => (
          <Row key={p.id} title={p.label} value={usageLine(totals.providers.get(p.id) ?? { turns: 0, tokens: 0, cost: 0 })} />
        ))}
        <Button variant="link" size="xs" onClick={() => openSettingsSection("models")}>
          Configure Models & Keys →
        </Button>
      </div>
    </PageFrame>
  );
}
