// "Add MCP server": a command on this computer or a URL, with its secrets for the keychain.
import { useState } from "react";

import { Button } from "../../../kit/controls/primitives";
import { Input, Textarea } from "../../../kit/controls/controls";
import { configFromForm, useMcpStore, type AddForm } from "../../mcp";
import { errorText } from "../write";

const EMPTY: AddForm = { transport: "stdio", name: "", command: "", args: "", cwd: "", credentials: "", url: "", token: "" };

export function AddServerForm({ onDone }: { onDone(): void }) {
  const [form, setForm] = useState<AddForm>(EMPTY);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const edit = (patch: Partial<AddForm>) => setForm((f) => ({ ...f, ...patch }));
  const field = (key: keyof AddForm, label: string, type = "text") => (
    <label className="tv-settings-field">
      <span>{label}</span>
      <Input type={type} aria-label={label} value={form[key]} onChange={(e) => edit({ [key]: e.target.value })} />
    </label>
  );

  const submit = async () => {
    const made = configFromForm(form);
    if ("error" in made) return setError(made.error);
    setAdding(true);
    setError(null);
    try {
      const store = useMcpStore.getState();
      // Typed in here by the user, so its command may start.
      if (Object.keys(made.secrets).length) {
        await store.saveServer(made.name, made.config, { approved: true });
        await store.setServerCredentials(made.name, made.secrets);
      } else await store.addServer(made.name, made.config, { approved: true });
      setForm(EMPTY);
      onDone();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAdding(false);
    }
  };

  return (
    <div className="tv-settings-card" data-mcp-add-form>
      <strong>Add MCP server</strong>
      <div className="tv-settings-inline" role="radiogroup" aria-label="Transport">
        {(["stdio", "http"] as const).map((t) => (
          <Button
            key={t}
            size="xs"
            variant={form.transport === t ? "default" : "outline"}
            aria-pressed={form.transport === t}
            onClick={() => edit({ transport: t })}
          >
            {t === "stdio" ? "Stdio" : "Streamable HTTP"}
          </Button>
        ))}
      </div>
      {field("name", "Server name (e.g. filesystem, postgres-dev)")}
      {form.transport === "stdio" ? (
        <>
          {field("command", "Command (e.g. npx, uvx, docker)")}
          {field("args", "Args (e.g. -y @scope/server)")}
          {field("cwd", "Working directory (optional)")}
          <label className="tv-settings-field">
            <span>Credentials, one KEY=VALUE per line — stored in your keychain, not in the config file</span>
            <Textarea aria-label="Credentials" rows={3} value={form.credentials} onChange={(e) => edit({ credentials: e.target.value })} />
          </label>
        </>
      ) : (
        <>
          {field("url", "Endpoint URL (e.g. https://example.com/mcp)")}
          {field("token", "Bearer token (optional) — kept in your keychain", "password")}
        </>
      )}
      {error && (
        <span className="tv-settings-status error" data-mcp-form-error>
          {error}
        </span>
      )}
      <div className="tv-settings-inline">
        <Button size="xs" disabled={adding} onClick={() => void submit()}>
          {adding ? "Adding…" : "Add & connect"}
        </Button>
      </div>
    </div>
  );
}
