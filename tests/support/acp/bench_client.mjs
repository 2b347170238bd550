// The SDK's own client driving the fixture agent through one echo turn of N chunks (argv[2]),
// from the agent's start to the prompt's answer; prints the milliseconds it took.
import { spawn } from "node:child_process";
import { Readable, Writable } from "node:stream";
import { fileURLToPath } from "node:url";
import * as acp from "@agentclientprotocol/sdk";

const chunks = Number(process.argv[2] ?? 1000);
const started = performance.now();
const agent = spawn(process.execPath, [fileURLToPath(new URL("./agent.mjs", import.meta.url))], {
  env: { ...process.env, ACP_FIXTURE: JSON.stringify({ chunks }), ACP_FIXTURE_LOG: "" },
  stdio: ["pipe", "pipe", "inherit"],
});
let received = 0;
const client = {
  async sessionUpdate() {
    received += 1;
  },
  async requestPermission() {
    return { outcome: { outcome: "cancelled" } };
  },
};
const stream = acp.ndJsonStream(Writable.toWeb(agent.stdin), Readable.toWeb(agent.stdout));
const connection = new acp.ClientSideConnection(() => client, stream);
await connection.initialize({ protocolVersion: 1, clientCapabilities: {}, clientInfo: { name: "bench", version: "0" } });
const { sessionId } = await connection.newSession({ cwd: ".", mcpServers: [] });
await connection.prompt({ sessionId, prompt: [{ type: "text", text: "hello" }] });
const elapsed = performance.now() - started;
agent.kill("SIGKILL");
console.log(JSON.stringify({ ms: elapsed, updates: received }));
process.exit(0);
