// The tools of the connected MCP servers as a turn lists them: only for a signed-in account,
// with descriptions and input schemas kept small enough for a prompt.
import { native } from "../../../../platform/native/native";
import { getAccountToken } from "../models/keys";

export interface McpToolInfo {
  name: string;
  description: string;
  inputSchema?: unknown;
}
export interface McpServerTools {
  server: string;
  tools: McpToolInfo[];
}

const DESCRIPTION_MAX = 300;
const SCHEMA_MAX = 1500;
const SCHEMAS_TOTAL = 24_000;

function shortDescription(text: unknown): string {
  const t = typeof text === "string" ? text.trim() : "";
  return t.length > DESCRIPTION_MAX ? `${t.slice(0, DESCRIPTION_MAX - 1)}…` : t;
}

// Property names only, when the whole schema would not fit.
function reducedSchema(schema: unknown): unknown {
  const props = (schema as { properties?: unknown } | null)?.properties;
  if (!props || typeof props !== "object") return undefined;
  const names = Object.keys(props).slice(0, 24);
  return names.length ? { type: "object", properties: Object.fromEntries(names.map((n) => [n, {}])) } : undefined;
}

export function shapeMcpTools(raw: unknown): McpServerTools[] {
  const servers = Array.isArray(raw) ? raw : [];
  let used = 0;
  const out: McpServerTools[] = [];
  for (const entry of servers) {
    const server = (entry as { server?: unknown })?.server;
    const list = (entry as { tools?: unknown })?.tools;
    if (typeof server !== "string" || !Array.isArray(list)) continue;
    const tools: McpToolInfo[] = [];
    for (const t of list) {
      const name = (t as { name?: unknown })?.name;
      if (typeof name !== "string" || !name) continue;
      const tool: McpToolInfo = { name, description: shortDescription((t as { description?: unknown }).description) };
      const schema = (t as { inputSchema?: unknown }).inputSchema;
      if (schema !== undefined && schema !== null) {
        const size = JSON.stringify(schema).length;
        if (size <= SCHEMA_MAX && used + size <= SCHEMAS_TOTAL) {
          tool.inputSchema = schema;
          used += size;
        } else {
          const reduced = reducedSchema(schema);
          if (reduced) tool.inputSchema = reduced;
        }
      }
      tools.push(tool);
    }
    if (tools.length) out.push({ server, tools });
  }
  return out;
}

export function isAccountSignedIn(): boolean {
  return (getAccountToken() ?? "").trim() !== "";
}

export async function discoverMcpTools(signedIn: () => boolean = isAccountSignedIn): Promise<McpServerTools[]> {
  if (!signedIn()) return [];
  try {
    return shapeMcpTools(await native.mcpAllTools());
  } catch {
    return [];
  }
}
