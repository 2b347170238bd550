// A Streamable HTTP MCP server on the SDK for the client tests: one session, an `echo` tool,
// replies as server-sent events (or as JSON bodies with --json). Writes its port as the first
// line on stdout, then one JSON line per HTTP request it receives: method and headers.
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";
import { readJsonBody } from "./json_body.mjs";

const jsonReplies = process.argv.includes("--json");

const server = new McpServer({ name: "torvanel-test-http", version: "1.0.0" });
server.registerTool("echo", { inputSchema: { message: z.string() } }, async ({ message }) => ({
  content: [{ type: "text", text: `Echo: ${message}` }],
}));
const transport = new StreamableHTTPServerTransport({
  sessionIdGenerator: () => randomUUID(),
  enableJsonResponse: jsonReplies,
});
await server.connect(transport);

const http = createServer(async (req, res) => {
  const body = await readJsonBody(req);
  process.stdout.write(JSON.stringify({ method: req.method, headers: req.headers, rpc: body?.method ?? null }) + "\n");
  await transport.handleRequest(req, res, body);
});
http.listen(0, "127.0.0.1", () => process.stdout.write(`${http.address().port}\n`));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
