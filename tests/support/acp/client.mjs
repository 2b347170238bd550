// A scripted ACP client on the SDK's ClientSideConnection: starts the agent named by
// ACP_AGENT (a JSON argv), then follows ACP_CLIENT_SCRIPT (JSON, every key optional):
//   meta        the `_meta` of both session/new requests
//   cwd         their cwd (default ".")
//   mode        set on the first session before its prompts ("ask", "approve-safe", ...)
//   prompts     texts prompted in order on the first session (default ["hello"])
//   permission  the optionId every permission question is answered with (default "allow_once")
// Prints one JSON report: the initialize answer, the session ids, every session update, the
// stop reasons, the permission questions, and an error text when a request failed.
import { spawn } from "node:child_process";
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const argv = JSON.parse(process.env.ACP_AGENT);
const script = JSON.parse(process.env.ACP_CLIENT_SCRIPT || "{}");
const child = spawn(argv[0], argv.slice(1), { stdio: ["pipe", "pipe", "inherit"] });
const report = { sessions: [], updates: [], stopReasons: [], permissions: [] };

class FixtureClient {
  async sessionUpdate(params) {
    report.updates.push(params);
  }
  async requestPermission(params) {
    report.permissions.push(params);
    return { outcome: { outcome: "selected", optionId: script.permission ?? "allow_once" } };
  }
}

const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));
const connection = new acp.ClientSideConnection(() => new FixtureClient(), stream);
try {
  report.initialize = await connection.initialize({
    protocolVersion: acp.PROTOCOL_VERSION,
    clientCapabilities: {},
  });
  for (let i = 0; i < 2; ++i) {
    const created = await connection.newSession({ cwd: script.cwd ?? ".", mcpServers: [], _meta: script.meta });
    report.sessions.push(created.sessionId);
  }
  const sessionId = report.sessions[0];
  if (script.mode)
    await connection.setSessionConfigOption({ sessionId, configId: "mode", value: script.mode });
  for (const text of script.prompts ?? ["hello"]) {
    const answer = await connection.prompt({ sessionId, prompt: [{ type: "text", text }] });
    report.stopReasons.push(answer.stopReason);
  }
} catch (error) {
  report.error = String(error?.message ?? error);
}
child.stdin.end();
const code = await new Promise((resolve) => child.on("exit", (c) => resolve(c)));
report.exitCode = code;
process.stdout.write(JSON.stringify(report) + "\n");
