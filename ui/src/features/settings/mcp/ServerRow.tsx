// One installed MCP server: its icon, name, target and state, the actions its state offers,
// and on demand its tools, error and server output.
import { Button } from "../../../kit/controls/primitives";
import { Switch } from "../../../kit/controls/controls";
import { brandIcon, Icon } from "../../../kit/icons";
import { brandWordOf, catalogEntry, MISSING_CREDENTIAL, ROW_LABELS, rowState, targetOf, useMcpStore } from "../../mcp";

export const MAX_TOOL_CHIPS = 24;
export const MAX_OUTPUT_LINES = 12;

// The maker's mark for a known id, else a generic plug.
export function BrandMark({ word }: { word: string }) {
  return (
    <span className="tv-mcp-brand" data-brand={word} aria-hidden>
      <Icon name={brandIcon(word) ?? "plug"} size={14} />
    </span>
  );
}

export function ServerDetails({ name }: { name: string }) {
  const s = useMcpStore();
  const config = s.servers[name];
  const status = s.statuses[name];
  const error = s.errors[name] || status?.lastError;
  const tools = status?.tools ?? [];
  const tail = status?.stderrTail ?? [];
  return (
    <div className="tv-settings-field" data-mcp-details={name}>
      <div className="tv-settings-inline">
        <span className="tv-settings-mono">{config ? targetOf(config) : ""}</span>
        <Button size="xs" variant="outline" onClick={() => void s.refreshServer(name)}>
          Refresh tools
        </Button>
      </div>
      {error && <div className="tv-mcp-error">{error}</div>}
      <strong>Tools{status?.toolCount !== undefined ? ` (${status.toolCount})` : ""}</strong>
      {tools.length ? (
        <div className="tv-settings-chips" data-mcp-tools>
          {tools.slice(0, MAX_TOOL_CHIPS).map((t) => (
            <span key={t.name} className="tv-chip" data-mcp-tool={t.name}>
              {t.name}
            </span>
          ))}
        </div>
      ) : (
        <span className="tv-settings-status">{s.connected[name] ? "The server exposes no tools." : "Not connected."}</span>
      )}
      {tail.length > 0 && (
        <>
          <strong>Server output</strong>
          <pre className="tv-mcp-output">{tail.slice(-MAX_OUTPUT_LINES).join("\n")}</pre>
        </>
      )}
      <span className="tv-settings-status">Server id {name}</span>
    </div>
  );
}

export function ServerRow({
  name,
  open,
  onToggleDetails,
  onSignIn,
  signingIn,
  onAddCredentials,
}: {
  name: string;
  open: boolean;
  onToggleDetails(): void;
  onSignIn(): void;
  signingIn: boolean;
  onAddCredentials(): void;
}) {
  const s = useMcpStore();
  const config = s.servers[name];
  if (!config) return null;
  const entry = catalogEntry(name);
  const error = s.errors[name];
  const state = rowState({ connecting: s.connecting[name], error, connected: s.connected[name] });
  const shownError = error || s.statuses[name]?.lastError;
  return (
    <div className="tv-settings-card" data-mcp-server={name} data-mcp-state={state}>
      <div className="tv-settings-card-header">
        <BrandMark word={brandWordOf(name, config)} />
        <span className="tv-settings-row-text">
          <strong>{entry?.name ?? name}</strong>
          <span className="tv-settings-row-description tv-settings-mono">{targetOf(config)}</span>
          {state === "failed" && shownError && <span className="tv-settings-status error">{shownError}</span>}
        </span>
        <span className="tv-settings-status" data-mcp-label>
          {ROW_LABELS[state]}
        </span>
        {state === "needs-auth" && entry && (
          <Button size="xs" variant="outline" disabled={signingIn} onClick={onSignIn}>
            {signingIn ? "Waiting…" : "Sign in"}
          </Button>
        )}
        {entry && error?.startsWith(MISSING_CREDENTIAL) && (
          <Button size="xs" variant="outline" onClick={onAddCredentials}>
            Add credentials
          </Button>
        )}
        <Button size="icon-xs" variant="ghost" aria-label="Server details, tools and logs" aria-expanded={open} onClick={onToggleDetails}>
          <Icon name={open ? "chevron-up" : "chevron-down"} />
        </Button>
        <Switch
          checked={!!s.connected[name]}
          disabled={!!s.connecting[name]}
          aria-label={`Toggle ${name}`}
          onCheckedChange={(on) => void (on ? s.connectServer(name) : s.disconnectServer(name))}
        />
        <Button size="icon-xs" variant="ghost" aria-label="Remove MCP server" onClick={() => void s.removeServer(name)}>
          <Icon name="trash" />
        </Button>
      </div>
      {open && <ServerDetails name={name} />}
    </div>
  );
}
