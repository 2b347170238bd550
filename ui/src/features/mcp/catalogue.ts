// The vendors' own MCP servers offered on the MCP page, with the sign-in each requires.
import type { McpCredential, McpServerConfig } from "./rules";

export interface CatalogCredential extends McpCredential {
  label: string;
}

export interface CatalogEntry {
  id: string;
  name: string;
  category: string;
  description: string;
  signIn: "oauth" | "key";
  url?: string;
  command?: string;
  args?: string[];
  credentials: CatalogCredential[];
  connector: boolean;
  docs: string;
  keyPage?: string;
  placeholder?: string;
}

const bearer = (label: string, optional = false): CatalogCredential => ({ key: "Authorization", label, prefix: "Bearer ", ...(optional ? { optional } : {}) });
const http = (
  id: string,
  name: string,
  category: string,
  description: string,
  signIn: "oauth" | "key",
  url: string,
  docs: string,
  more: Partial<CatalogEntry> = {},
): CatalogEntry => ({ id, name, category, description, signIn, url, credentials: [], connector: true, docs, ...more });

export const MCP_CATALOG: readonly CatalogEntry[] = [
  http(
    "linear",
    "Linear",
    "Productivity",
    "Issues, projects, cycles and team workflows.",
    "oauth",
    "https://mcp.linear.app/mcp",
    "https://linear.app/docs/mcp",
  ),
  http(
    "notion",
    "Notion",
    "Productivity",
    "Search, read and update Notion pages and databases.",
    "oauth",
    "https://mcp.notion.com/mcp",
    "https://developers.notion.com/docs/mcp",
  ),
  http(
    "sentry",
    "Sentry",
    "Observability",
    "Issues, stack traces, releases and performance data.",
    "oauth",
    "https://mcp.sentry.dev/mcp",
    "https://docs.sentry.io/product/sentry-mcp/",
  ),
  http(
    "github",
    "GitHub",
    "Source Control",
    "Repositories, pull requests, issues and workflows.",
    "key",
    "https://api.githubcopilot.com/mcp/",
    "https://github.com/github/github-mcp-server",
    {
      credentials: [bearer("Personal access token")],
      keyPage: "https://github.com/settings/personal-access-tokens",
      placeholder: "github_pat_…",
    },
  ),
  http(
    "atlassian",
    "Atlassian",
    "Productivity",
    "Jira issues and Confluence pages across your site.",
    "oauth",
    "https://mcp.atlassian.com/v1/mcp",
    "https://support.atlassian.com/rovo/docs/atlassian-remote-mcp-server/",
  ),
  http("stripe", "Stripe", "Payments", "Customers, payments, subscriptions and API docs.", "key", "https://mcp.stripe.com", "https://docs.stripe.com/mcp", {
    credentials: [bearer("Secret key")],
    keyPage: "https://dashboard.stripe.com/apikeys",
    placeholder: "sk_live_…",
  }),
  http(
    "supabase",
    "Supabase",
    "Cloud & DB",
    "Projects, Postgres schemas, edge functions and logs.",
    "oauth",
    "https://mcp.supabase.com/mcp",
    "https://supabase.com/docs/guides/getting-started/mcp",
    {
      credentials: [bearer("Personal access token")],
      keyPage: "https://supabase.com/dashboard/account/tokens",
      placeholder: "sbp_…",
    },
  ),
  http(
    "vercel",
    "Vercel",
    "Deployments",
    "Deployments, build logs, domains and project settings.",
    "oauth",
    "https://mcp.vercel.com",
    "https://vercel.com/docs/mcp/vercel-mcp",
  ),
  http(
    "posthog",
    "PostHog",
    "Observability",
    "Analytics, feature flags, experiments and error tracking.",
    "oauth",
    "https://mcp.posthog.com/mcp",
    "https://posthog.com/docs/model-context-protocol",
    {
      connector: false,
    },
  ),
  {
    id: "cloudflare",
    name: "Cloudflare",
    category: "Deployments",
    description: "Workers, KV, D1, R2 and zones through the Cloudflare API.",
    signIn: "key",
    command: "npx",
    args: ["-y", "@cloudflare/mcp-server-cloudflare"],
    credentials: [{ key: "CLOUDFLARE_API_TOKEN", label: "API token" }],
    connector: true,
    docs: "https://developers.cloudflare.com/agents/model-context-protocol/",
    keyPage: "https://dash.cloudflare.com/profile/api-tokens",
    placeholder: "Cloudflare API token",
  },
  http(
    "context7",
    "Context7",
    "Documentation",
    "Up-to-date library docs and version-specific code examples.",
    "key",
    "https://mcp.context7.com/mcp",
    "https://context7.com/docs",
    {
      credentials: [bearer("API key", true)],
      connector: false,
      keyPage: "https://context7.com/dashboard",
      placeholder: "ctx7sk-…",
    },
  ),
];

export const catalogEntry = (id: string) => MCP_CATALOG.find((e) => e.id === id);

const stored = (c: CatalogCredential): McpCredential => ({ key: c.key, ...(c.prefix ? { prefix: c.prefix } : {}), ...(c.optional ? { optional: true } : {}) });

// The configuration saved for an entry; an entry that names no server cannot be added.
export function configOfEntry(e: CatalogEntry): McpServerConfig {
  const credentials = e.credentials.map(stored);
  if (e.url) return { transport: "http", url: e.url, headers: {}, allowPrivate: false, credentials, ...(e.signIn === "oauth" ? { oauth: true } : {}) };
  if (e.command) return { transport: "stdio", command: e.command, args: [...(e.args ?? [])], env: {}, credentials };
  throw new Error(`${e.name} is not available as an MCP server`);
}

// A key entry asks for its keys first when at least one of them is required.
export const needsCredentialForm = (e: CatalogEntry) => e.signIn === "key" && e.credentials.some((c) => !c.optional);
