// A Streamable HTTP MCP server on the SDK that is protected by OAuth: it publishes its
// protected-resource metadata naming the authorization server given as the first argument,
// and answers 401 to every MCP request without a bearer token that server issued (the test's
// authorization server hands out tokens beginning with "tv-access-"). Writes its port as the
// first line on stdout.
import { randomUUID } from "node:crypto";
import { createServer } from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";
import { readJsonBody } from "./json_body.mjs";

const issuer = process.argv[2];

const server = new McpServer({ name: "torvanel-test-oauth", version: "1.0.0" });
server.registerTool("echo", { inputSchema: { message: z.string() } }, async ({ message }) => ({
  content: [{ type: "text", text: `Echo: ${message}` }],
}));
const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID() });
await server.connect(transport);

const http = createServer(async (req, res) => {
  const origin = `http://127.0.0.1:${http.address().port}`;
  if (req.url === "/.well-known/oauth-protected-resource/mcp") {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ resource: `${origin}/mcp`, authorization_servers: [issuer] }));
    return;
  }
  if (!(req.headers.authorization ?? "").startsWith("Bearer tv-access-")) {
    res.writeHead(401, {
      "Content-Type": "application/json",
      "WWW-Authenticate": `Bearer resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp"`,
    });
    res.end(JSON.stringify({ error: "invalid_token", error_description: "sign in first" }));
    return;
  }
  const body = await readJsonBody(req);
  await transport.handleRequest(req, res, body);
});
http.listen(0, "127.0.0.1", () => process.stdout.write(`${http.address().port}\n`));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
