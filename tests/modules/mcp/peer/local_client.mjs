// The SDK's Streamable HTTP client as an outside client of the local MCP server: connects to
// the url with the bearer token, lists the tools and, given a path, reads that file through
// `read_file`. Prints one JSON line: {"tools": [...], "read": <call result or null>}.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, path] = process.argv.slice(2);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "torvanel-local-client-test", version: "1.0.0" });
await client.connect(transport);
const { tools } = await client.listTools();
const read = path ? await client.callTool({ name: "read_file", arguments: { path } }) : null;
process.stdout.write(JSON.stringify({ tools, read, server: client.getServerVersion() }) + "\n");
await client.close();
