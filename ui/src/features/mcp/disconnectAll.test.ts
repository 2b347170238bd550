// Disconnecting every MCP server (at sign-out): the store's servers and every server the
// registry reports, each under the name the registry gives it.
import { afterEach, beforeEach, expect, test } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../platform/testing/hostBridge";
import { useMcpStore } from "./store";

let bridge: RecordingBridge;
beforeEach(() => {
  bridge = installHostBridge({ answers: {} });
  useMcpStore.setState({ connected: { gh: true, idle: false }, statuses: {}, errors: { gh: "x" } });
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

test("the store's connected servers and the registry's running ones go, one failing does not stop the others", async () => {
  bridge.answers.mcp_server_statuses = [status("torvanel-gateway"), status("files")];
  bridge.answers.mcp_disconnect = (args: Record<string, unknown>) => (args.serverName === "torvanel-gateway" ? Promise.reject("gone") : null);
  await useMcpStore.getState().disconnectAll();
  expect(disconnected().sort()).toEqual(["files", "gh", "torvanel-gateway"]);
  expect(useMcpStore.getState()).toMatchObject({ connected: {}, statuses: {}, errors: {} });
});

test("a registry reply that cannot be read still lets the store's own servers go", async () => {
  bridge.answers.mcp_server_statuses = { hits: 5 };
  await useMcpStore.getState().disconnectAll();
  expect(disconnected()).toEqual(["gh"]);
});
