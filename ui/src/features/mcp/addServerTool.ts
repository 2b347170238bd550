// An agent's request to add an MCP server. Nothing is saved or started until the user approves
// the exact command (in every permission mode), so the call waits for that answer; a refusal
// leaves mcp.json as it was.
import { errorText } from "../../platform/strings";
import { toolServerRequest } from "./rules";
import { useMcpStore } from "./store";

export type AddServerResult = { success: true; result: string } | { success: false; error: string };

const refusedText = (name: string) => `The user did not approve MCP server "${name}"; nothing was added to mcp.json.`;

export async function addServerTool(args: Record<string, unknown>): Promise<AddServerResult> {
  const request = toolServerRequest(args);
  if ("error" in request) return { success: false, error: request.error };
  const { name, config } = request;
  try {
    if (!(await useMcpStore.getState().propose(name, config))) return { success: false, error: refusedText(name) };
    const s = useMcpStore.getState();
    if (!s.connected[name])
      return {
        success: false,
        error: `Saved "${name}" to mcp.json but the server did not connect. Check that "${config.command}" exists and the arguments are right.`,
      };
    const count = s.statuses[name]?.toolCount ?? s.statuses[name]?.tools?.length;
    return {
      success: true,
      result: JSON.stringify({
        server: name,
        command: config.command,
        args: config.args,
        ...(count !== undefined ? { tools: count } : {}),
        note: "Connected. Its tools become callable on the next message.",
      }),
    };
  } catch (error) {
    return { success: false, error: `Failed to add MCP server "${name}": ${errorText(error)}` };
  }
}
