// The agent's calls to the tools of connected MCP servers, for a signed-in account only.
import { native } from "../../../../platform/native/native";
import { discoverMcpTools, isAccountSignedIn } from "../context/mcpTools";
import { errorMessage, fail, firstText, ok, type ToolResult } from "./results";

export const MCP_AUTH_REQUIRED = "AUTH_REQUIRED: Sign in to your Torvanel account to use MCP servers and connectors.";

interface McpAnswer {
  content?: unknown;
  isError?: boolean;
}

// The text of a tool result: text items as they are, any other item as JSON, one a line.
export function mcpResultText(answer: McpAnswer | null | undefined): string {
  const items = Array.isArray(answer?.content) ? answer.content : [];
  return items
    .map((item) => {
      const it = item as { type?: unknown; text?: unknown };
      return it?.type === "text" && typeof it.text === "string" ? it.text : JSON.stringify(item);
    })
    .join("\n")
    .trim();
}

const objectOrNull = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export async function mcpCall(args: Record<string, unknown>, signedIn: () => boolean = isAccountSignedIn): Promise<ToolResult> {
  if (!signedIn()) return fail(MCP_AUTH_REQUIRED);
  const server = firstText(args, "server", "serverName").trim();
  const tool = firstText(args, "tool", "toolName", "mcpTool").trim();
  if (!server || !tool) return fail('mcp_call requires "server" and "tool". Call mcp_list to see what is available.');
  const toolArgs = objectOrNull(args.arguments) ?? objectOrNull(args.args) ?? {};
  let answer: McpAnswer | null;
  try {
    // The server's own result, as MCP defines it; it is read field by field below.
    answer = (await native.mcpCallTool(server, tool, toolArgs as Parameters<typeof native.mcpCallTool>[2])) as McpAnswer | null;
  } catch (e) {
    return fail(`MCP call "mcp__${server}__${tool}" failed: ${errorMessage(e)}`);
  }
  const text = mcpResultText(answer);
  if (answer?.isError) return fail(text || `MCP tool "${tool}" on "${server}" reported an error.`);
  return ok(JSON.stringify({ server, tool, ...(text ? { text } : {}), raw: answer }));
}

export async function mcpList(signedIn: () => boolean = isAccountSignedIn): Promise<ToolResult> {
  if (!signedIn()) return fail(MCP_AUTH_REQUIRED);
  return ok(JSON.stringify({ servers: await discoverMcpTools(signedIn) }));
}
