// Brand marks by the id a connector, MCP server or coding agent goes by. Ids that name the same
// maker share its mark; an id with no mark here gets the caller's generic icon.
import type { IconName } from "./iconNames";

const BY_ID: Record<string, IconName> = {
  chatgpt: "brand-openai",
  openai: "brand-openai",
  anthropic: "brand-claude",
  claude: "brand-claude",
  gemini: "brand-gemini",
  google: "brand-gemini",
  mistral: "brand-mistral",
  groq: "brand-groq",
  deepseek: "brand-deepseek",
  opencode: "agent-opencode",
  opencode_go: "agent-opencode",
  github: "brand-github",
  gitlab: "brand-gitlab",
  supabase: "brand-supabase",
  neon: "brand-neon",
  cloudflare: "brand-cloudflare",
  vercel: "brand-vercel",
  netlify: "brand-netlify",
  linear: "brand-linear",
  slack: "brand-slack",
  sentry: "brand-sentry",
  mcp: "brand-mcp",
  notion: "brand-notion",
  stripe: "brand-stripe",
  atlassian: "brand-atlassian",
  jira: "brand-atlassian",
  confluence: "brand-atlassian",
  posthog: "brand-posthog",
  cursor: "brand-cursor",
  devin: "brand-devin",
  grok: "agent-grok",
  xai: "brand-xai",
  hermes: "brand-hermesagent",
  pi: "brand-pi",
  inflection: "brand-pi",
  antigravity: "brand-antigravity",
  muse: "brand-muse",
  muse_code: "brand-muse",
  meta: "brand-meta",
  codex: "brand-codex",
  claude_code: "brand-claudecode",
  modal: "brand-modal",
};

// The mark of exactly this id (lower-cased), if there is one.
export const brandIcon = (id: string): IconName | undefined => BY_ID[id.trim().toLowerCase()];

// A coding agent's mark from its name and id, checked in this order against "<name> <id>"
// lower-cased. "pi" must be a word of its own: as a bare substring it would claim "copilot" or
// "api-agent".
const AGENT_RULES: [test: (text: string) => boolean, icon: IconName][] = [
  [(t) => t.includes("claude"), "brand-claude"],
  [(t) => ["codex", "openai", "chatgpt"].some((w) => t.includes(w)), "brand-openai"],
  [(t) => t.includes("opencode"), "agent-opencode"],
  [(t) => t.includes("cursor"), "brand-cursor"],
  [(t) => t.includes("devin"), "brand-devin"],
  [(t) => t.includes("grok"), "agent-grok"],
  [(t) => t.includes("hermes"), "brand-hermesagent"],
  [(t) => /(^|[^a-z0-9])pi([^a-z0-9]|$)/.test(t), "brand-pi"],
  [(t) => t.includes("antigravity"), "brand-antigravity"],
  [(t) => t.includes("muse"), "brand-muse"],
];

export function agentBrandIcon(name: string, id: string): IconName | undefined {
  const text = `${name} ${id}`.toLowerCase();
  return AGENT_RULES.find(([test]) => test(text))?.[1];
}
