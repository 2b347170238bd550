// What an MCP server configuration is, when two are the same, which credentials it needs and
// how a row reads its state. Nothing here talks to the back end.
import type { McpServerStatus } from "../../platform/native/replies/mcp";
import { parseKeyValues } from "../../platform/strings";

export interface McpCredential {
  key: string;
  prefix?: string;
  optional?: boolean;
}

export interface McpServerConfig {
  transport?: "stdio" | "http";
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  cwd?: string;
  url?: string;
  headers?: Record<string, string>;
  allowPrivate?: boolean;
  oauth?: boolean;
  credentials?: McpCredential[];
}

// What the views keep of a server's status (a status read back before it connected has only
// its name).
export type McpStatus = Pick<McpServerStatus, "server"> & Partial<Pick<McpServerStatus, "connected" | "tools" | "toolCount" | "stderrTail" | "lastError">>;

export const GATEWAY_SERVER = "torvanel-gateway";
export const SIGN_IN_REQUIRED = "Sign in required";
export const NEEDS_APPROVAL = "Needs approval";
export const MISSING_CREDENTIAL = "Missing credential:";

export const isHttp = (c: McpServerConfig) => c.transport === "http";
export const credentialAccount = (server: string, key: string) => `${server}:${key}`;

export function isValidConfig(c: unknown): c is McpServerConfig {
  if (!c || typeof c !== "object" || Array.isArray(c)) return false;
  const config = c as McpServerConfig;
  const text = isHttp(config) ? config.url : config.command;
  return typeof text === "string" && text.trim() !== "";
}

// The text two configurations are compared by: only the fields that change what runs or where
// it connects, with absent maps and lists as empty ones.
export function configText(c: McpServerConfig): string {
  const credentials = c.credentials ?? [];
  if (isHttp(c)) return JSON.stringify(["http", c.url ?? "", c.headers ?? {}, !!c.allowPrivate, !!c.oauth, credentials]);
  return JSON.stringify(["stdio", c.command ?? "", c.cwd ?? "", c.args ?? [], c.env ?? {}, credentials]);
}

export const sameConfig = (a: McpServerConfig, b: McpServerConfig) => configText(a) === configText(b);

// Whether the back end's private-address guard may be off for this URL: only plain http to the
// loopback host itself, decided on the parsed URL so that "localhost.example" stays guarded.
export function allowPrivateFor(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "http:") return false;
  return parsed.hostname === "localhost" || parsed.hostname === "127.0.0.1" || parsed.hostname === "[::1]";
}

export type RowState = "connecting" | "needs-auth" | "needs-approval" | "failed" | "connected" | "not-connected";

export const ROW_LABELS: Readonly<Record<RowState, string>> = {
  connecting: "Starting…",
  "needs-auth": "Needs sign-in",
  "needs-approval": NEEDS_APPROVAL,
  failed: "Failed",
  connected: "Connected",
  "not-connected": "Stopped",
};

export function rowState(s: { connecting?: boolean; error?: string | null; connected?: boolean }): RowState {
  if (s.connecting) return "connecting";
  if (s.error === SIGN_IN_REQUIRED) return "needs-auth";
  if (s.error === NEEDS_APPROVAL) return "needs-approval";
  if (s.error) return "failed";
  return s.connected ? "connected" : "not-connected";
}

export const commandLine = (c: McpServerConfig) => [c.command ?? "", ...(c.args ?? [])].filter(Boolean).join(" ");
export const targetOf = (c: McpServerConfig) => (isHttp(c) ? (c.url ?? "") : commandLine(c));

const BRAND_WORDS = [
  "linear",
  "notion",
  "sentry",
  "github",
  "gitlab",
  "atlassian",
  "jira",
  "confluence",
  "stripe",
  "supabase",
  "neon",
  "vercel",
  "netlify",
  "posthog",
  "cloudflare",
  "context7",
  "slack",
];

// The word a server's icon is looked up by: the first vendor word in its name and target.
export function brandWordOf(name: string, c: McpServerConfig): string {
  const hay = `${name} ${targetOf(c)}`.toLowerCase();
  return BRAND_WORDS.find((w) => hay.includes(w)) ?? name;
}

export interface AddForm {
  transport: "stdio" | "http";
  name: string;
  command: string;
  args: string;
  cwd: string;
  credentials: string;
  url: string;
  token: string;
}

export type FormResult = { error: string } | { name: string; config: McpServerConfig; secrets: Record<string, string> };

// The configuration the add form describes and the secrets that go to the keychain; values
// never enter the configuration itself.
export function configFromForm(f: AddForm): FormResult {
  const name = f.name.trim();
  if (!name) return { error: "Server name is required." };
  if (f.transport === "stdio") {
    const command = f.command.trim();
    if (!command) return { error: "Command is required for Stdio MCP servers." };
    const secrets = parseKeyValues(f.credentials);
    const cwd = f.cwd.trim();
    const config: McpServerConfig = {
      transport: "stdio",
      command,
      args: f.args.split(/\s+/).filter(Boolean),
      env: {},
      ...(cwd ? { cwd } : {}),
      credentials: Object.keys(secrets).map((key) => ({ key })),
    };
    return { name, config, secrets };
  }
  if (!f.url.trim()) return { error: "HTTP endpoint URL is required." };
  const url = f.url.trim();
  const token = f.token.trim();
  const config: McpServerConfig = {
    transport: "http",
    url,
    headers: {},
    allowPrivate: allowPrivateFor(url),
    credentials: token ? [{ key: "Authorization", prefix: "Bearer " }] : [],
  };
  return { name, config, secrets: token ? { Authorization: token } : {} };
}

// What an agent's add-server call asks for, or why it cannot be added.
export function toolServerRequest(args: Record<string, unknown>): { error: string } | { name: string; config: McpServerConfig } {
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const name = (text(args.name) || text(args.server)).replace(/[^A-Za-z0-9._-]/g, "-");
  const url = text(args.url);
  const command = text(args.command) || (url ? "npx" : "");
  if (!name || !command) return { error: 'mcp_add_server requires "name" plus either "command" (local stdio server) or "url" (remote endpoint).' };
  let list: string[] = [];
  if (url && !text(args.command)) list = ["-y", "mcp-remote", url];
  else if (Array.isArray(args.args)) list = args.args.map(String);
  else if (typeof args.args === "string") list = args.args.split(/\s+/).filter(Boolean);
  const env: Record<string, string> = {};
  if (args.env && typeof args.env === "object" && !Array.isArray(args.env))
    for (const [k, v] of Object.entries(args.env as Record<string, unknown>)) env[k] = String(v);
  return { name, config: { transport: "stdio", command, args: list, env, credentials: [] } };
}
