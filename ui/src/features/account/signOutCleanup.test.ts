// Signing out disconnects every running MCP server, named as the registry names it.
import { afterEach, beforeEach, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { disconnectMcpServers } from "./useAuth";

let bridge: RecordingBridge;
beforeEach(() => {
  bridge = installHostBridge({ answers: {} });
});
afterEach(() => bridge.remove());

const status = (server: string) => ({
  server,
  transport: "stdio",
  target: "npx x",
  connected: true,
  toolCount: 0,
  resourceCount: 0,
  promptCount: 0,
  tools: [],
  resources: [],
  prompts: [],
  stderrTail: [],
});
const disconnected = () => bridge.calls.filter((c) => c.command === "mcp_disconnect").map((c) => (c.args as { serverName: string }).serverName);

test("each running server is disconnected by its name, and one failing does not stop the others", async () => {
  bridge.answers.mcp_server_statuses = [status("torvanel-gateway"), status("files")];
  bridge.answers.mcp_disconnect = (args: Record<string, unknown>) => (args.serverName === "torvanel-gateway" ? Promise.reject("gone") : null);
  await disconnectMcpServers();
  expect(disconnected().sort()).toEqual(["files", "torvanel-gateway"]);
});

test("a statuses reply that cannot be read disconnects nothing and does not throw", async () => {
  bridge.answers.mcp_server_statuses = { hits: 5 };
  await expect(disconnectMcpServers()).resolves.toBeUndefined();
  expect(disconnected()).toEqual([]);
});
