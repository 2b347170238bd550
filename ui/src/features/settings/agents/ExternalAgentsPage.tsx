// The External Agents page: the agents on this device with their sign-in and test, the ACP
// registry to install from, and a command of the user's own.
import { useEffect, useState } from "react";

import { Badge, Button } from "../../../kit/controls/primitives";
import { Input, Switch, Textarea } from "../../../kit/controls/controls";
import { agentBrandIcon, Icon } from "../../../kit/icons";
import { isNativeHarnessAvailable } from "../../../platform/native";
import { agentInfoText } from "../../../platform/native/replies/acp";
import { PageFrame, Section } from "../blocks";
import { errorText } from "../write";
import { SELF_AGENT, useAgentsStore, type AgentEntry } from "./agentsStore";
import { commandLine, entryAction, isNewer, listedEntries, parseEnv, shownEntries, slugOf } from "./rules";

function AgentCard({ agent, open, onToggle }: { agent: AgentEntry; open: boolean; onToggle(): void }) {
  const s = useAgentsStore();
  const probe = s.probes[agent.id];
  const probing = !!s.probing[agent.id];
  const entry = s.catalog.find((e) => e.id === (agent.catalogId ?? agent.id));
  const detected = s.detected.find((d) => d.catalogId === (agent.catalogId ?? agent.id));
  const newer = entry && isNewer(entry.version, agent.version) ? entry.version : null;
  const updating = !!s.adding[agent.catalogId ?? agent.id];
  const [note, setNote] = useState<string | null>(null);
  const connected = !!probe?.ok && !probe.needsAuth;
  const toggle = () => {
    if (!open && !probe && !probing) void s.probe(agent.id);
    onToggle();
  };
  const status = probing
    ? "Starting the agent..."
    : !probe
      ? "Not tested yet."
      : probe.ok && !probe.needsAuth
        ? `Initialized v${probe.protocolVersion ?? 1}`
        : probe.needsAuth
          ? "Installed, but not signed in."
          : probe.error || "Failed to connect to agent";
  return (
    <div className="tv-settings-card" data-agent-card={agent.id}>
      <div className="tv-settings-card-header">
        <Icon name={agentBrandIcon(agent.name, agent.id) ?? "agent"} />
        <strong>{agent.name}</strong>
        <span className="tv-settings-status">
          {agent.version ? `v${agent.version}` : "local command"}
          {newer && ` · v${newer} available`}
        </span>
        {newer && (
          <Button size="xs" variant="outline" disabled={updating} onClick={() => void s.install(agent.catalogId ?? agent.id).catch(() => {})}>
            {updating ? "Updating..." : "Update"}
          </Button>
        )}
        <Button size="icon-xs" variant="ghost" aria-label={`${open ? "Hide" : "Show"} ${agent.name} details`} onClick={toggle}>
          <Icon name={open ? "chevron-up" : "chevron-down"} />
        </Button>
        <Switch checked={agent.enabled !== false} aria-label={`Toggle ${agent.name}`} onCheckedChange={(v) => void s.setEnabled(agent.id, v).catch(() => {})} />
      </div>
      <button type="button" className="tv-settings-row" onClick={toggle} data-agent-strip>
        <span className="tv-settings-row-text">
          {connected ? (
            <>
              <Icon name="check" /> Connected{agentInfoText(probe, "name") ? ` · ${agentInfoText(probe, "name")}` : ""}
            </>
          ) : probing ? (
            "Connecting..."
          ) : (
            `Connect ${agent.name}`
          )}
        </span>
        {probe && !connected && (
          <span className={`tv-settings-status${probe.needsAuth ? "" : " error"}`}>{probe.needsAuth ? "Sign-in needed" : "Not connected"}</span>
        )}
        {detected && <span className="tv-settings-status">detected v{detected.version}</span>}
        <Icon name="chevron-right" />
      </button>
      {open && (
        <div className="tv-settings-field" data-agent-details>
          <span className="tv-settings-status" data-agent-status>
            {status}
          </span>
          {!connected &&
            (probe?.authMethods ?? [])
              .filter((m) => !m.type || m.type === "agent")
              .map((m) => (
                <Button
                  key={m.id}
                  size="xs"
                  variant="outline"
                  disabled={!!s.authenticating[agent.id]}
                  onClick={() =>
                    void s.authenticate(agent.id, m.id).then(
                      (r) => setNote(r?.ok ? "Signed in." : r?.error || "Sign-in did not complete."),
                      (e) => setNote(errorText(e)),
                    )
                  }
                >
                  {s.authenticating[agent.id] ? "Waiting for sign-in..." : `Sign in with ${m.name}`}
                </Button>
              ))}
          {note && (
            <span className="tv-settings-status" data-agent-note>
              {note}
            </span>
          )}
          <div className="tv-settings-inline">
            <Button size="xs" variant="outline" disabled={probing} onClick={() => void s.probe(agent.id)}>
              {probing ? "Testing..." : "Test agent"}
            </Button>
            <span className="tv-settings-mono" title={commandLine(agent.command, agent.args)}>
              {commandLine(agent.command, agent.args)}
            </span>
            <Button size="xs" variant="ghost" onClick={() => void (agent.catalogId ? s.removeCatalogAgent(agent.id) : s.removeAgent(agent.id)).catch(() => {})}>
              Remove agent
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

function MoreAgents() {
  const s = useAgentsStore();
  const [search, setSearch] = useState("");
  const [folded, setFolded] = useState(true);
  const listed = listedEntries(s.catalog, s.agents, s.detected, search);
  const shown = shownEntries(listed, folded, search);
  const found = new Set(s.detected.map((d) => d.catalogId));
  // Nothing was read and nothing is saved: an empty list would pass for a complete one.
  const unread = !s.catalogLoading && s.catalog.length === 0 && (s.catalogOffline || !!s.catalogError);
  return (
    <Section
      title="More agents"
      description={s.detected.length ? "Already on this device — add one without downloading it." : "Install one and it appears above, ready to sign in."}
    >
      <div className="tv-settings-inline">
        <Input aria-label="Search the ACP registry" placeholder="Search the ACP registry" value={search} onChange={(e) => setSearch(e.target.value)} />
        {s.catalogFetchedAt && <span className="tv-settings-status">updated {new Date(s.catalogFetchedAt * 1000).toLocaleDateString()}</span>}
        <Button size="xs" variant="ghost" title="Refresh the ACP registry" onClick={() => void s.loadCatalog(true)}>
          {s.catalogLoading ? "Refreshing" : "Refresh"}
        </Button>
      </div>
      {unread ? (
        <div className="tv-settings-status error" role="alert" data-catalog-failed>
          <p>Could not read the ACP registry, and no copy of it is saved on this device.</p>
          {s.catalogError && <p>{s.catalogError}</p>}
          <Button size="xs" variant="outline" onClick={() => void s.loadCatalog(true)}>
            Retry
          </Button>
        </div>
      ) : s.catalogOffline ? (
        <p className="tv-settings-status">Showing the copy saved on this device; the ACP registry did not answer.</p>
      ) : (
        s.catalogError && <p className="tv-settings-status error">{s.catalogError}</p>
      )}
      <div className="tv-settings-group">
        {shown.length === 0 && !unread && (
          <p className="tv-settings-status">
            {s.catalogLoading
              ? "Reading the ACP registry..."
              : search.trim()
                ? "No agent matches that search."
                : s.catalog.length
                  ? "Every agent in the registry is already on this device."
                  : "The ACP registry lists no agents."}
          </p>
        )}
        {shown.map((e) => {
          const isFound = found.has(e.id);
          const action = entryAction(e, isFound);
          return (
            <div key={e.id} className="tv-settings-row" data-registry-entry={e.id}>
              <Icon name={agentBrandIcon(e.name, e.id) ?? "agent"} />
              <span className="tv-settings-row-text">
                {e.name} {isFound && <Badge variant="secondary">detected</Badge>}
              </span>
              {folded && !isFound && action.note && <span className="tv-settings-status">{action.note}</span>}
              <Button
                size="xs"
                variant="outline"
                disabled={action.disabled || !!s.adding[e.id]}
                title={action.reason ?? undefined}
                onClick={() => void (isFound ? s.addDetected(e.id) : s.install(e.id)).catch(() => {})}
              >
                {s.adding[e.id] ? "Adding..." : action.label}
              </Button>
            </div>
          );
        })}
        {listed.length > 0 && (
          <button
            type="button"
            className="tv-settings-row"
            onClick={() => {
              if (!folded) setSearch("");
              setFolded((f) => !f);
            }}
          >
            <span className="tv-settings-row-text">{folded ? "Add another agent" : "Show less"}</span>
            <span className="tv-settings-status">{listed.length} more agents in the ACP registry.</span>
          </button>
        )}
      </div>
    </Section>
  );
}

const EMPTY_FORM = { name: "", slug: "", command: "", args: "", description: "", env: "" };

function CustomAgentForm({ onClose }: { onClose(): void }) {
  const [form, setForm] = useState(EMPTY_FORM);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = (key: keyof typeof EMPTY_FORM, label: string) => (
    <label className="tv-settings-field">
      <span>{label}</span>
      <Input value={form[key]} onChange={(e) => setForm({ ...form, [key]: e.target.value })} />
    </label>
  );
  const save = async () => {
    const id = slugOf(form.slug, form.name);
    if (!id || !form.command.trim()) return setError("Agent command and ID/name are required.");
    setSaving(true);
    try {
      await useAgentsStore.getState().saveAgent({
        id,
        name: form.name.trim() || id,
        description: form.description.trim() || "Custom ACP agent",
        command: form.command.trim(),
        args: form.args.split(/\s+/).filter(Boolean),
        env: parseEnv(form.env),
        builtin: false,
        enabled: true,
      });
      setForm(EMPTY_FORM);
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="tv-settings-card" data-custom-agent-form>
      <div className="tv-settings-card-header">
        <strong>Custom ACP agent</strong>
        <Button size="xs" variant="ghost" onClick={onClose}>
          Cancel
        </Button>
      </div>
      {field("name", "Display name (e.g. Meta Llama Agent)")}
      {field("slug", "Agent id slug (e.g. llama-agent)")}
      {field("command", "Command (e.g. npx, python, grok)")}
      {field("args", "Args (e.g. -y @package/agent --acp)")}
      {field("description", "Description (optional)")}
      <label className="tv-settings-field">
        <span>Environment (one KEY=VALUE per line)</span>
        <Textarea rows={3} value={form.env} onChange={(e) => setForm({ ...form, env: e.target.value })} />
      </label>
      {error && <span className="tv-settings-status error">{error}</span>}
      <Button size="xs" disabled={saving} onClick={() => void save()}>
        {saving ? "Saving..." : "Save agent"}
      </Button>
    </div>
  );
}

export function ExternalAgentsPage() {
  const agents = useAgentsStore((s) => s.agents).filter((a) => a.id !== SELF_AGENT);
  const [open, setOpen] = useState<string | null>(null);
  const [custom, setCustom] = useState(false);
  useEffect(() => {
    if (!isNativeHarnessAvailable()) return;
    const s = useAgentsStore.getState();
    void s.loadAgents();
    void s.loadCatalog();
    void s.loadDetected();
  }, []);
  return (
    <PageFrame title="Providers" description="The coding agents on a device, and the accounts they sign in with.">
      <Section title="Installed agents">
        {agents.length === 0 ? (
          <p className="tv-settings-status">Nothing installed on this device yet. Add an agent below, or one already on your PATH shows up as detected.</p>
        ) : (
          agents.map((a) => <AgentCard key={a.id} agent={a} open={open === a.id} onToggle={() => setOpen((o) => (o === a.id ? null : a.id))} />)
        )}
      </Section>
      <MoreAgents />
      {custom ? (
        <CustomAgentForm onClose={() => setCustom(false)} />
      ) : (
        <Button variant="link" size="xs" onClick={() => setCustom(true)}>
          Add a command of your own
        </Button>
      )}
    </PageFrame>
  );
}
