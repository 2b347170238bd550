// The yardstick of the MCP benches: the SDK's own client against the everything server, timing
// N requests in a row and printing {"p50_us": ..., "p99_us": ...}. The server is a script run
// over stdio, or an http(s) address spoken to over Streamable HTTP. The request is a ping;
// with "echo" as the third argument a tools/call of echo {"message": "hi"}; with "connect" a
// cold connect each time: the handshake and the tool, resource and prompt listings, then close.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [server, count, what] = [process.argv[2], Number(process.argv[3] ?? 10000), process.argv[4] ?? "ping"];
const transport = () =>
  /^https?:/.test(server)
    ? new StreamableHTTPClientTransport(new URL(server))
    : new StdioClientTransport({ command: process.execPath, args: [server, "stdio"], stderr: "ignore" });
const connected = async () => {
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(transport());
  return client;
};

const times = [];
const timed = async (step) => {
  const start = process.hrtime.bigint();
  await step();
  times.push(Number(process.hrtime.bigint() - start) / 1000);
};
if (what === "connect") {
  for (let i = 0; i < count; i++)
    await timed(async () => {
      const client = await connected();
      await client.listTools();
      await client.listResources();
      await client.listPrompts();
      await client.close();
    });
} else {
  const client = await connected();
  const once = what === "echo" ? () => client.callTool({ name: "echo", arguments: { message: "hi" } }) : () => client.ping();
  for (let i = 0; i < count; i++) await timed(once);
  await client.close();
}
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
process.stdout.write(JSON.stringify({ p50_us: at(0.5), p99_us: at(0.99) }) + "\n");
