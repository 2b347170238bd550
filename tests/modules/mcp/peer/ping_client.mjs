// The yardstick of the MCP benches: the SDK's own client sends N requests in a row to the
// everything server over stdio and prints {"p50_us": ..., "p99_us": ...}. The request is a
// ping, or with "echo" as the third argument a tools/call of echo {"message": "hi"}.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, count, what] = [process.argv[2], Number(process.argv[3] ?? 10000), process.argv[4] ?? "ping"];
const client = new Client({ name: "bench", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: process.execPath, args: [server, "stdio"], stderr: "ignore" }));
const once = what === "echo" ? () => client.callTool({ name: "echo", arguments: { message: "hi" } }) : () => client.ping();
const times = [];
for (let i = 0; i < count; i++) {
  const start = process.hrtime.bigint();
  await once();
  times.push(Number(process.hrtime.bigint() - start) / 1000);
}
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
process.stdout.write(JSON.stringify({ p50_us: at(0.5), p99_us: at(0.99) }) + "\n");
await client.close();
