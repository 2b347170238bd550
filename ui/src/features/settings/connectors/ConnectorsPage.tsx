// The Connectors page: connections that live on the user's account in the product's cloud.
import { useCallback, useEffect, useRef, useState } from "react";

import { Button } from "../../../kit/controls/primitives";
import { Input } from "../../../kit/controls/controls";
import { PageFrame, Section } from "../blocks";
import { errorText, openLink } from "../write";
import { AccountGate, cloudClient } from "../mcp/account";
import { BrandMark } from "../mcp/ServerRow";
import { connectedIds, connectorApi, pollSignIn, type ConnectorEntry } from "./cloud";

const TITLE = "Connectors";
const MANAGE_URL = "https://torvanel.app/settings/connectors";
const MAX_SHOWN = 200;

type Banner = { text: string; error: boolean } | null;

function Connectors() {
  const api = useRef(connectorApi(cloudClient())).current;
  const [catalog, setCatalog] = useState<ConnectorEntry[] | null>(null);
  const [connected, setConnected] = useState<Set<string>>(new Set());
  const [banner, setBanner] = useState<Banner>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [keyFor, setKeyFor] = useState<string | null>(null);
  const [key, setKey] = useState("");
  const [search, setSearch] = useState("");
  const stopPoll = useRef<(() => void) | null>(null);

  // A failed read is kept apart from an empty answer, so the page never calls it complete.
  const [loadFailed, setLoadFailed] = useState<{ catalog: string | null; connections: string | null }>({ catalog: null, connections: null });

  const load = useCallback(async () => {
    const [cat, conns] = await Promise.allSettled([api.catalog(), api.connections()]);
    setCatalog(cat.status === "fulfilled" ? (cat.value?.catalog ?? []) : []);
    if (conns.status === "fulfilled") setConnected(connectedIds(conns.value?.connections ?? []));
    setLoadFailed({
      catalog: cat.status === "rejected" ? errorText(cat.reason) || "No answer from the service." : null,
      connections: conns.status === "rejected" ? errorText(conns.reason) || "No answer from the service." : null,
    });
  }, [api]);

  useEffect(() => {
    void load();
    return () => stopPoll.current?.();
  }, [load]);

  const connect = async (e: ConnectorEntry) => {
    stopPoll.current?.();
    setBusy(e.id);
    try {
      const start = await api.startOAuth(e.id);
      if (!start?.authorizationUrl) throw new Error(`${e.name} has no browser sign-in. Use a key instead.`);
      openLink(start.authorizationUrl);
      if (!start.connectionRequestId) return setBusy(null);
      const requestId = start.connectionRequestId;
      stopPoll.current = pollSignIn(
        e.name,
        () => api.request(requestId),
        (o) => {
          setBusy(null);
          setBanner({ text: o.message, error: !o.connected });
          if (o.connected) void load();
        },
      );
    } catch (err) {
      setBusy(null);
      setBanner({ text: errorText(err) || `Could not start sign-in for ${e.name}.`, error: true });
    }
  };

  const act = async (e: ConnectorEntry, run: () => Promise<unknown>, done: string, failed: string) => {
    setBusy(e.id);
    try {
      await run();
      setBanner({ text: done, error: false });
      await load();
    } catch (err) {
      setBanner({ text: errorText(err) || failed, error: true });
    } finally {
      setBusy(null);
    }
  };

  const isOAuth = (e: ConnectorEntry) => e.authType === "oauth" || e.mcpAuthType === "oauth";
  const row = (e: ConnectorEntry) => {
    const on = connected.has(e.id.toLowerCase());
    return (
      <div key={e.id} className="tv-settings-card" data-connector={e.id}>
        <div className="tv-settings-card-header">
          <BrandMark word={e.id} />
          <span className="tv-settings-row-text">
            <strong>{e.name}</strong>
            <span className="tv-settings-row-description">{e.description}</span>
          </span>
          <span className="tv-settings-status">{busy === e.id ? "Working…" : on ? "Connected" : "Not connected"}</span>
          {on ? (
            <Button
              size="xs"
              variant="outline"
              onClick={() => void act(e, () => api.disconnect(e.id), `Disconnected ${e.name}.`, `Could not disconnect ${e.name}.`)}
            >
              Disconnect
            </Button>
          ) : isOAuth(e) ? (
            <>
              <Button size="xs" variant="outline" disabled={busy === e.id} onClick={() => void connect(e)}>
                {busy === e.id ? "Waiting…" : "Connect"}
              </Button>
              <Button size="xs" variant="ghost" onClick={() => setKeyFor(e.id)}>
                Use a key
              </Button>
            </>
          ) : (
            <Button size="xs" variant="outline" onClick={() => setKeyFor(e.id)}>
              Add key
            </Button>
          )}
        </div>
        {keyFor === e.id && (
          <div className="tv-settings-inline">
            <Input
              type="password"
              aria-label={`Paste the ${e.name} key`}
              placeholder={`Paste the ${e.name} key`}
              value={key}
              onChange={(ev) => setKey(ev.target.value)}
            />
            <Button
              size="xs"
              onClick={() =>
                void act(e, () => api.saveKey(e.id, key), `Saved ${e.name} credential.`, `Could not save the ${e.name} key.`).then(() => {
                  setKeyFor(null);
                  setKey("");
                })
              }
            >
              Save
            </Button>
          </div>
        )}
      </div>
    );
  };

  const list = catalog ?? [];
  const mine = list.filter((e) => connected.has(e.id.toLowerCase()));
  const q = search.trim().toLowerCase();
  const others = list
    .filter((e) => !connected.has(e.id.toLowerCase()))
    .filter((e) => !q || [e.name, e.description ?? "", e.category ?? ""].some((t) => t.toLowerCase().includes(q)))
    .slice(0, MAX_SHOWN);
  const failure = (what: string, detail: string) => (
    <div className="tv-settings-status error" role="alert" data-connectors-failed>
      <p>{what}</p>
      <p>{detail}</p>
      <Button size="xs" variant="outline" onClick={() => void load()}>
        Retry
      </Button>
    </div>
  );
  const empty = catalog === null ? "Loading connectors…" : q ? "No connector matches that search." : "Every connector in your plan is already connected.";

  return (
    <PageFrame
      title={TITLE}
      description="Sign in once with your Torvanel account. The connection lives on your account, not on this device, so every machine gets the same tools."
    >
      {banner && (
        <div className={`tv-settings-card tv-connector-banner${banner.error ? " error" : ""}`} data-connector-banner>
          <span>{banner.text}</span>
          <Button size="xs" variant="ghost" onClick={() => setBanner(null)}>
            Dismiss
          </Button>
        </div>
      )}
      <Section title="Connected">
        <Button size="xs" variant="outline" onClick={() => void load()}>
          Sync
        </Button>
        {loadFailed.connections ? failure("Could not load your connections.", loadFailed.connections) : mine.map(row)}
      </Section>
      <Section title="Add a connector">
        <div className="tv-settings-inline">
          <Input aria-label="Search connectors" placeholder="Search connectors" value={search} onChange={(e) => setSearch(e.target.value)} />
          <Button size="xs" variant="outline" onClick={() => openLink(MANAGE_URL)}>
            Manage all
          </Button>
        </div>
        {loadFailed.catalog ? (
          failure("Could not load the connector list.", loadFailed.catalog)
        ) : others.length ? (
          others.map(row)
        ) : (
          <p className="tv-settings-empty">{empty}</p>
        )}
      </Section>
    </PageFrame>
  );
}

export function ConnectorsPage() {
  return (
    <AccountGate
      title={TITLE}
      description="Account connectors keep your provider credentials on the Torvanel connector service, so the app never holds a provider token."
    >
      <Connectors />
    </AccountGate>
  );
}
