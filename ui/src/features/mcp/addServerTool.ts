// An agent's request to add an MCP server. The server is saved like any other; a command it
// names starts only once the user approves it, so the call waits for that answer.
import { errorText } from "../../platform/strings";
import { toolServerRequest } from "./rules";
import { useMcpStore } from "./store";

export type AddServerResult = { success: true; result: string } | { success: false; error: string };

export async function addServerTool(args: Record<string, unknown>): Promise<AddServerResult> {
  const request = toolServerRequest(args);
  if ("error" in request) return { success: false, error: request.error };
  const { name, config } = request;
  try {
    const store = useMcpStore.getState();
    await store.addServer(name, config);
    if (useMcpStore.getState().approvalQueue.includes(name)) await store.decision(name);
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
