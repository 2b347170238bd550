// A stdio MCP server that passes every message on to a Streamable HTTP endpoint and back, as a
// remote-endpoint bridge does: what a test puts behind a stand-in `npx` so that a server added
// by URL runs without fetching anything. Usage: node stdio_bridge.mjs <url>
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const remote = new StreamableHTTPClientTransport(new URL(process.argv[2]));
const local = new StdioServerTransport();
const fail = (error) => {
  process.stderr.write(`[bridge] ${error?.message ?? error}\n`);
  process.exit(1);
};
local.onmessage = (message) => remote.send(message).catch(fail);
remote.onmessage = (message) => local.send(message).catch(fail);
remote.onerror = fail;
local.onclose = () => process.exit(0);
remote.onclose = () => process.exit(0);
await remote.start();
await local.start();
