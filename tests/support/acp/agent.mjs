// A scripted ACP agent on the SDK's AgentSideConnection, the peer of the ACP client tests.
// ACP_FIXTURE holds the script (JSON, every key optional):
//   silent        never answer initialize
//   loadSession   "ok" (default), "refuse": how session/load is answered
//   noSessionId   session/new answers without a sessionId
//   sessionId     the id session/new gives (default "sess-1")
//   chunks        the prompt is echoed in this many message chunks (default 1)
//   thought       also echo the prompt once as a thought
//   toolCall      announce a read tool call
//   plan, commands, config   announce a plan, the available commands, the config options
//   permission    {toolCall, options}: ask permission before answering, log the outcome
//   stopReason    the prompt's stop reason; null: none given (default "end_turn")
//   waitCancel    the prompt waits for session/cancel and then answers "cancelled"
//   exitMidPrompt the process ends during the prompt
//   reply         the text the prompt is answered with instead of its echo
//   delayMs       the prompt waits this long before it does anything else
//   writeFile     {path, text}: the prompt writes the file, relative to the session's cwd
//   signIn        {id, name}: offered as the one sign-in method; session/new is refused with
//                 "auth_required" until this process has been authenticated with it
// ACP_FIXTURE_LOG names a file: every line received is appended to it as it came, and the
// agent's own notes as {"note": ...}.
import { appendFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const script = JSON.parse(process.env.ACP_FIXTURE || "{}");
const logFile = process.env.ACP_FIXTURE_LOG;
const log = (line) => logFile && appendFileSync(logFile, line + "\n");
const note = (value) => log(JSON.stringify({ note: value }));

// The input, logged line by line before the SDK reads it.
const stdin = Readable.toWeb(process.stdin);
let held = "";
const decoder = new TextDecoder();
const logged = stdin.pipeThrough(
  new TransformStream({
    transform(chunk, controller) {
      held += decoder.decode(chunk, { stream: true });
      let at;
      while ((at = held.indexOf("\n")) >= 0) {
        log(held.slice(0, at));
        held = held.slice(at + 1);
      }
      controller.enqueue(chunk);
    },
  }),
);

const cancels = new Map();
const cwds = new Map();

class FixtureAgent {
  constructor(connection) {
    this.connection = connection;
  }
  async initialize() {
    if (script.silent) return new Promise(() => {});
    const authMethods = script.signIn ? [{ id: script.signIn.id, name: script.signIn.name, description: null }] : [];
    return { protocolVersion: acp.PROTOCOL_VERSION, agentCapabilities: { loadSession: true }, authMethods };
  }
  async newSession(params) {
    if (script.signIn && !this.signedIn) throw new acp.RequestError(-32000, "auth_required: sign in first");
    if (script.noSessionId) return {};
    const sessionId = script.sessionId ?? "sess-1";
    cwds.set(sessionId, params.cwd);
    return { sessionId };
  }
  async loadSession(params) {
    if (script.loadSession === "refuse") throw acp.RequestError.resourceNotFound("session");
    cwds.set(params.sessionId, params.cwd);
    return {};
  }
  async authenticate(params) {
    if (script.signIn && params?.methodId === script.signIn.id) this.signedIn = true;
    return {};
  }
  async setSessionConfigOption(params) {
    return { configOptions: [{ id: params.configId, name: "Mode", type: "select", currentValue: params.value, options: [] }] };
  }
  async update(sessionId, update) {
    await this.connection.sessionUpdate({ sessionId, update });
  }
  async prompt(params) {
    const sessionId = params.sessionId;
    const prompted = params.prompt.map((block) => block.text ?? "").join("");
    const text = script.reply ?? prompted;
    if (script.delayMs) await new Promise((resolve) => setTimeout(resolve, script.delayMs));
    if (script.writeFile) {
      writeFileSync(join(cwds.get(sessionId) ?? ".", script.writeFile.path), script.writeFile.text);
      note({ wrote: script.writeFile.path });
    }
    if (script.exitMidPrompt) {
      await this.update(sessionId, { sessionUpdate: "agent_message_chunk", content: { type: "text", text } });
      setTimeout(() => process.exit(3), 50);
      return new Promise(() => {});
    }
    if (script.thought)
      await this.update(sessionId, { sessionUpdate: "agent_thought_chunk", content: { type: "text", text } });
    const chunks = script.chunks ?? 1;
    for (let i = 0; i < chunks; i++)
      await this.update(sessionId, { sessionUpdate: "agent_message_chunk", content: { type: "text", text } });
    if (script.toolCall)
      await this.update(sessionId, {
        sessionUpdate: "tool_call",
        toolCallId: "call-1",
        title: "Read notes.txt",
        kind: "read",
        status: "pending",
        rawInput: { path: "notes.txt" },
      });
    if (script.plan)
      await this.update(sessionId, {
        sessionUpdate: "plan",
        entries: [{ content: "look", priority: "high", status: "in_progress" }],
      });
    if (script.commands)
      await this.update(sessionId, {
        sessionUpdate: "available_commands_update",
        availableCommands: [{ name: "web", description: "search the web" }],
      });
    if (script.config)
      await this.update(sessionId, {
        sessionUpdate: "config_option_update",
        configOptions: [{ id: "mode", name: "Mode", type: "select", currentValue: "a", options: [] }],
      });
    if (script.permission) {
      const answer = await this.connection.requestPermission({ sessionId, ...script.permission });
      note({ permission: answer });
    }
    if (script.waitCancel) {
      await new Promise((resolve) => cancels.set(sessionId, [...(cancels.get(sessionId) ?? []), resolve]));
      return { stopReason: "cancelled" };
    }
    if (script.stopReason === null) return {};
    return { stopReason: script.stopReason ?? "end_turn" };
  }
  async cancel(params) {
    for (const resolve of cancels.get(params.sessionId) ?? []) resolve();
    cancels.delete(params.sessionId);
  }
}

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), logged);
new acp.AgentSideConnection((connection) => new FixtureAgent(connection), stream);
note({ pid: process.pid });
