// The MCP Servers page: the account's gateway, the servers this computer runs, the vendors'
// own servers to add, and a server of the user's own.
import { useEffect, useState } from "react";

import { Button } from "../../../kit/controls/primitives";
import { Input, Switch } from "../../../kit/controls/controls";
import { native } from "../../../platform/native";
import { catalogEntry, configOfEntry, GATEWAY_SERVER, MCP_CATALOG, needsCredentialForm, useMcpStore, type CatalogEntry } from "../../mcp";
import { PageFrame, Section } from "../blocks";
import { connectorApi } from "../connectors/cloud";
import { errorText, openLink } from "../write";
import { AccountGate, cloudClient } from "./account";
import { AddServerForm } from "./AddServerForm";
import { BrandMark, ServerDetails, ServerRow } from "./ServerRow";
import "./mcp.css";

const TITLE = "MCP servers";
const DESCRIPTION = "A tool server running on this computer, or a URL this desktop connects to. Credentials stay in your system keychain.";
const GATE_DESCRIPTION = "Servers and the providers behind them belong to your Torvanel account, so nothing connects without a session.";

// The servers are read once per window; later openings only refresh what the back end reports.
let loadedOnce = false;

type Gateway = { state: "checking" } | { state: "missing" } | { state: "live"; host: string };

function GatewayRow() {
  const [gateway, setGateway] = useState<Gateway>({ state: "checking" });
  const s = useMcpStore();
  useEffect(() => {
    let live = true;
    connectorApi(cloudClient())
      .gateway()
      .then(async (answer) => {
        const url = answer?.gateway?.url;
        const token = answer?.gateway?.token;
        if (!url || !token) throw new Error("No gateway");
        const store = useMcpStore.getState();
        await store.saveServer(GATEWAY_SERVER, { transport: "http", url, headers: {}, credentials: [{ key: "Authorization", prefix: "Bearer " }] });
        await store.setServerCredentials(GATEWAY_SERVER, { Authorization: token });
        if (live) setGateway({ state: "live", host: new URL(url).host });
      })
      .catch(() => live && setGateway({ state: "missing" }));
    return () => {
      live = false;
    };
  }, []);
  const text =
    gateway.state === "checking"
      ? "Checking your account gateway…"
      : gateway.state === "missing"
        ? "Not live on this deployment yet. Servers you add below still run from this computer."
        : `Your account's connected providers, served from ${gateway.host}.`;
  return (
    <div className="tv-settings-card" data-mcp-gateway>
      <div className="tv-settings-card-header">
        <strong>Torvanel gateway</strong>
        <span className="tv-settings-row-description">{text}</span>
        <Switch
          aria-label="Toggle Torvanel gateway"
          checked={!!s.connected[GATEWAY_SERVER]}
          disabled={!s.servers[GATEWAY_SERVER] || !!s.connecting[GATEWAY_SERVER]}
          onCheckedChange={(on) => void (on ? s.connectServer(GATEWAY_SERVER) : s.disconnectServer(GATEWAY_SERVER))}
        />
      </div>
    </div>
  );
}

function CredentialForm({ entry, onClose }: { entry: CatalogEntry; onClose(): void }) {
  const [values, setValues] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    try {
      const store = useMcpStore.getState();
      if (!store.servers[entry.id]) await store.saveServer(entry.id, configOfEntry(entry), { approved: true });
      await store.setServerCredentials(entry.id, values);
      onClose();
    } catch (e) {
      const text = errorText(e);
      setError(text);
      useMcpStore.setState((s) => ({ errors: { ...s.errors, [entry.id]: text } }));
    }
  };
  return (
    <div className="tv-settings-card" data-mcp-credential-form={entry.id}>
      <strong>Connect {entry.name}</strong>
      {entry.docs ? (
        <Button size="xs" variant="link" onClick={() => openLink(entry.docs)}>
          Where to find this credential
        </Button>
      ) : (
        <span className="tv-settings-status">Stored in your system keychain.</span>
      )}
      {entry.credentials.map((c) => (
        <label key={c.key} className="tv-settings-field">
          <span>
            {c.label}
            {c.optional ? " (optional)" : ""}
          </span>
          <Input
            type="password"
            aria-label={c.label}
            placeholder={entry.placeholder}
            value={values[c.key] ?? ""}
            onChange={(e) => setValues((v) => ({ ...v, [c.key]: e.target.value }))}
          />
        </label>
      ))}
      {error && <span className="tv-settings-status error">{error}</span>}
      <div className="tv-settings-inline">
        <Button size="xs" variant="outline" onClick={onClose}>
          Cancel
        </Button>
        <Button size="xs" onClick={() => void save()}>
          Save &amp; connect
        </Button>
      </div>
    </div>
  );
}

function McpServers() {
  const s = useMcpStore();
  const [open, setOpen] = useState<string | null>(null);
  const [signingIn, setSigningIn] = useState<Record<string, boolean>>({});
  const [credentialsFor, setCredentialsFor] = useState<CatalogEntry | null>(null);
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    const store = useMcpStore.getState();
    // Loaded already by this page before, or by the window when the account signed in.
    if (loadedOnce || store.loaded) void store.refreshStatuses();
    else {
      loadedOnce = true;
      void store.loadServers();
    }
  }, []);

  const oauthConnect = async (entry: CatalogEntry) => {
    setSigningIn((m) => ({ ...m, [entry.id]: true }));
    try {
      await native.mcpOAuthConnect(entry.id, entry.url ?? "");
      const store = useMcpStore.getState();
      if (!store.servers[entry.id]) await store.saveServer(entry.id, configOfEntry(entry));
      await store.connectServer(entry.id);
    } catch (e) {
      useMcpStore.setState((st) => ({ errors: { ...st.errors, [entry.id]: errorText(e) } }));
    } finally {
      setSigningIn((m) => ({ ...m, [entry.id]: false }));
    }
  };

  const connectEntry = (entry: CatalogEntry) => {
    if (entry.signIn === "oauth") return void oauthConnect(entry);
    if (needsCredentialForm(entry)) return setCredentialsFor(entry);
    // Chosen by the user from the vendors' list, so its command may start.
    void useMcpStore.getState().addServer(entry.id, configOfEntry(entry), { approved: true });
  };

  const installed = Object.keys(s.servers)
    .filter((n) => n !== GATEWAY_SERVER)
    .sort((a, b) => a.localeCompare(b));

  return (
    <PageFrame title={TITLE} description={DESCRIPTION}>
      <GatewayRow />
      <Section title="Installed servers">
        <div className="tv-settings-inline">
          <Button size="xs" variant="outline" onClick={() => void s.refreshStatuses()}>
            Reload
          </Button>
        </div>
        {installed.map((name) => (
          <ServerRow
            key={name}
            name={name}
            open={open === name}
            onToggleDetails={() => setOpen((o) => (o === name ? null : name))}
            signingIn={!!signingIn[name]}
            onSignIn={() => {
              const entry = catalogEntry(name);
              if (entry) void oauthConnect(entry);
            }}
            onAddCredentials={() => setCredentialsFor(catalogEntry(name) ?? null)}
          />
        ))}
      </Section>
      {credentialsFor && <CredentialForm entry={credentialsFor} onClose={() => setCredentialsFor(null)} />}
      <Section title="Add a server" description="Every entry is the vendor's own published server, with the sign-in it actually requires.">
        {MCP_CATALOG.map((entry) => {
          const saved = !!s.servers[entry.id];
          const label = saved && s.connected[entry.id] ? "Connected" : saved ? "Added" : "Not connected";
          const action = saved
            ? "Manage"
            : signingIn[entry.id]
              ? "Waiting…"
              : s.connecting[entry.id]
                ? "Connecting…"
                : entry.signIn === "oauth"
                  ? "Sign in"
                  : "Connect";
          return (
            <div key={entry.id} className="tv-settings-card" data-mcp-catalog={entry.id}>
              <div className="tv-settings-card-header">
                <BrandMark word={entry.id} />
                <span className="tv-settings-row-text">
                  <strong>{entry.name}</strong>
                  <span className="tv-settings-row-description">{entry.description}</span>
                </span>
                <span className="tv-settings-status">{label}</span>
                <Button
                  size="xs"
                  variant="outline"
                  disabled={!!signingIn[entry.id] || !!s.connecting[entry.id]}
                  onClick={() => (saved ? setOpen((o) => (o === entry.id ? null : entry.id)) : connectEntry(entry))}
                >
                  {action}
                </Button>
              </div>
              {saved && open === entry.id && <ServerDetails name={entry.id} />}
            </div>
          );
        })}
        <button type="button" className="tv-settings-row" data-mcp-add onClick={() => setAdding((a) => !a)}>
          <span className="tv-settings-row-text">
            <span className="tv-settings-row-title">Add MCP server</span>
            <span className="tv-settings-row-description">Any server by its URL or a command on this computer.</span>
          </span>
        </button>
        {adding && <AddServerForm onDone={() => setAdding(false)} />}
      </Section>
    </PageFrame>
  );
}

export function McpPage() {
  return (
    <AccountGate title={TITLE} description={GATE_DESCRIPTION}>
      <McpServers />
    </AccountGate>
  );
}
