// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { MCP_AUTH_REQUIRED, mcpCall, mcpList } from "./mcpTools";
import { guardsPass } from "../../../../platform/testing/replies";

let bridge: RecordingBridge;
beforeEach(() => {
  bridge = installHostBridge({ answers: { ...guardsPass } });
});
afterEach(() => bridge.remove());
const signedIn = () => true;

describe("MCP tools", () => {
  it("calls the server's tool with its arguments and answers the text items and the raw result", async () => {
    const raw = {
      content: [
        { type: "text", text: "Echo: hi " },
        { type: "image", data: "x" },
      ],
    };
    bridge.answers.mcp_call_tool = raw;
    const out = await mcpCall({ serverName: "everything", toolName: "echo", arguments: { message: "hi" } }, signedIn);
    expect(JSON.parse(out.result as string)).toEqual({ server: "everything", tool: "echo", text: 'Echo: hi \n{"type":"image","data":"x"}', raw });
    expect(bridge.last()).toEqual({ command: "mcp_call_tool", args: { serverName: "everything", toolName: "echo", arguments: { message: "hi" } } });
  });

  it.each([
    [{ server: "s", tool: "t" }, () => false, null, MCP_AUTH_REQUIRED],
    [{ server: "s" }, signedIn, null, 'mcp_call requires "server" and "tool". Call mcp_list to see what is available.'],
    [{ server: "s", tool: "t" }, signedIn, { isError: true, content: [{ type: "text", text: "bad input" }] }, "bad input"],
    [{ server: "s", tool: "t" }, signedIn, { isError: true, content: [] }, 'MCP tool "t" on "s" reported an error.'],
    [
      { server: "s", tool: "t" },
      signedIn,
      () => {
        throw new Error("server not connected");
      },
      'MCP call "mcp__s__t" failed: server not connected',
    ],
  ])("%j fails: %s", async (args, who, answer, error) => {
    bridge.answers.mcp_call_tool = answer;
    expect(await mcpCall(args, who)).toEqual({ success: false, error });
  });

  it("lists the connected servers' tools only when signed in", async () => {
    bridge.answers.mcp_all_tools = [{ server: "everything", tools: [{ name: "echo", description: "Echoes" }] }];
    expect(JSON.parse((await mcpList(signedIn)).result as string)).toEqual({
      servers: [{ server: "everything", tools: [{ name: "echo", description: "Echoes" }] }],
    });
    expect(await mcpList(() => false)).toEqual({ success: false, error: MCP_AUTH_REQUIRED });
  });
});
