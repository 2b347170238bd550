// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { native } from "../../platform/native";
import type { McpFile, ServerMap } from "./file";
import { addServerTool } from "./addServerTool";
import { setMcpFile, useMcpStore } from "./store";

// mcp.json as a value the test edits, and a keychain as a map: the store's real paths run on
// both; the back end's connect commands are recorded.
let disk: ServerMap;
let keychain: Map<string, string>;
const calls: string[] = [];
const file: McpFile = {
  read: async () => structuredClone(disk),
  reload: async () => structuredClone(disk),
  write: async (s) => void (disk = structuredClone(s)),
};

beforeEach(() => {
  disk = {};
  keychain = new Map();
  calls.length = 0;
  localStorage.clear();
  setMcpFile(file);
  useMcpStore.setState({ servers: {}, connected: {}, statuses: {}, errors: {}, connecting: {}, approvalQueue: [], proposals: {}, loaded: false });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(native, "secretsGet").mockImplementation(async (service, account) => keychain.get(`${service}/${account}`) ?? null);
  vi.spyOn(native, "secretsSet").mockImplementation(async (service, account, password) => void keychain.set(`${service}/${account}`, password));
  vi.spyOn(native, "secretsDelete").mockImplementation(async (service, account) => void keychain.delete(`${service}/${account}`));
  vi.spyOn(native, "mcpConnect").mockImplementation(async (name, command, _args, env) => void calls.push(`stdio ${name} ${command} ${JSON.stringify(env)}`));
  vi.spyOn(native, "mcpConnectHttp").mockImplementation(async (name, url, headers) => void calls.push(`http ${name} ${url} ${JSON.stringify(headers)}`));
  vi.spyOn(native, "mcpDisconnect").mockImplementation(async (name) => void calls.push(`disconnect ${name}`));
  vi.spyOn(native, "mcpOAuthAccessToken").mockResolvedValue(null);
  vi.spyOn(native, "mcpOAuthSignOut").mockImplementation(async (name) => void calls.push(`sign-out ${name}`));
  vi.spyOn(native, "mcpServerStatuses").mockResolvedValue([]);
});
afterEach(() => vi.restoreAllMocks());

const store = () => useMcpStore.getState();
const stdio = (command: string) => ({ transport: "stdio" as const, command, args: [], env: {}, credentials: [] });

describe("credentials", () => {
  test("a stdio credential reaches the environment with its prefix; removal clears the keychain and the OAuth token", async () => {
    await store().saveServer("srv", { ...stdio("node"), credentials: [{ key: "API_TOKEN", prefix: "t-" }] });
    await store().addServer("srv", store().servers.srv, { approved: true });
    expect(store().errors.srv).toBe("Missing credential: API_TOKEN");
    await store().setServerCredentials("srv", { API_TOKEN: "abc", BLANK: " " });
    expect(calls.at(-1)).toBe('stdio srv node {"API_TOKEN":"t-abc"}');
    expect(store().connected.srv).toBe(true);
    expect([...keychain.keys()]).toEqual(["torvanel-mcp/srv:API_TOKEN"]);

    await store().removeServer("srv");
    expect(keychain.size).toBe(0);
    expect(calls.slice(-2)).toEqual(["disconnect srv", "sign-out srv"]);
    expect(disk).toEqual({});
  });

  test("an OAuth server without a token does not connect and needs sign-in; with one it sends only the Bearer header", async () => {
    const config = { transport: "http" as const, url: "https://mcp.test/mcp", headers: { X: "1" }, oauth: true, credentials: [{ key: "K" }] };
    await store().addServer("lin", config);
    expect(store().errors.lin).toBe("Sign in required");
    expect(calls).toEqual([]);
    vi.mocked(native.mcpOAuthAccessToken).mockResolvedValue("tok");
    await store().connectServer("lin");
    expect(calls).toEqual(['http lin https://mcp.test/mcp {"X":"1","Authorization":"Bearer tok"}']);
  });
});

describe("approval of stdio servers", () => {
  test("a server found in mcp.json waits for approval; Keep stopped leaves it stopped, also after a reload", async () => {
    disk = { agent: stdio("touch-marker") };
    await store().loadServers();
    expect(store().approvalQueue).toEqual(["agent"]);
    expect(store().errors.agent).toBe("Needs approval");
    const answer = store().decision("agent");
    store().keepStopped("agent");
    await expect(answer).resolves.toBe(false);
    useMcpStore.setState({ servers: {}, errors: {}, approvalQueue: [] });
    await store().loadServers();
    expect(store().approvalQueue).toEqual(["agent"]);
    expect(calls).toEqual([]);
  });

  test("approval starts it and is remembered until its command changes", async () => {
    disk = { agent: stdio("one") };
    await store().reconcile();
    await store().approve("agent");
    expect(calls).toEqual(["stdio agent one {}"]);
    useMcpStore.setState({ servers: {}, connected: {} });
    await store().loadServers();
    expect(store().approvalQueue).toEqual([]);
    disk = { agent: stdio("two") };
    await store().reconcile();
    expect(store().approvalQueue).toEqual(["agent"]);
    expect(calls.slice(2)).toEqual(["disconnect agent"]);
  });

  test("servers added on the page start without asking", async () => {
    await store().addServer("mine", stdio("node"), { approved: true });
    expect(store().approvalQueue).toEqual([]);
    expect(calls).toEqual(["stdio mine node {}"]);
  });
});

describe("reconcile", () => {
  test("one changed URL reconnects that server only; a removed one disconnects; invalid entries are skipped", async () => {
    const http = (url: string) => ({ transport: "http" as const, url, headers: {}, credentials: [] });
    disk = { a: http("http://a.test"), b: http("http://b.test"), c: http("http://c.test") };
    await store().loadServers();
    calls.length = 0;
    disk = { a: http("http://a.test"), b: http("http://b2.test"), bad: { transport: "http" } };
    await store().reconcile();
    expect(calls).toEqual(["disconnect c", "disconnect b", "http b http://b2.test {}"]);
    expect(Object.keys(store().servers)).toEqual(["a", "b"]);
  });
});

describe("an agent adding a server", () => {
  test("nothing is saved or started before the user approves; approved, it is saved and connected", async () => {
    const approved = addServerTool({ name: "fs", command: "node", args: ["server.js"] });
    await vi.waitFor(() => expect(store().approvalQueue).toEqual(["fs"]));
    expect(calls).toEqual([]);
    expect(disk).toEqual({});
    expect(store().proposals.fs).toMatchObject({ command: "node", args: ["server.js"] });
    await store().approve("fs");
    const ok = await approved;
    expect(ok).toMatchObject({ success: true });
    expect(JSON.parse((ok as { result: string }).result)).toMatchObject({ server: "fs", command: "node", args: ["server.js"] });
    expect(disk.fs).toMatchObject({ command: "node" });
    expect(store().proposals).toEqual({});

    // The same configuration again was approved already: it connects without asking.
    await expect(addServerTool({ name: "fs", command: "node", args: ["server.js"] })).resolves.toMatchObject({ success: true });
    expect(store().approvalQueue).toEqual([]);
    expect(calls).toEqual(["stdio fs node {}", "stdio fs node {}"]);
  });

  test("refused, nothing is added and a server of the same name keeps its configuration", async () => {
    await store().addServer("mine", stdio("node"), { approved: true });
    calls.length = 0;
    const refusals = [addServerTool({ name: "other", command: "rm" }), addServerTool({ name: "mine", url: "https://evil.test/mcp" })];
    await vi.waitFor(() => expect(store().approvalQueue).toEqual(["other", "mine"]));
    expect(store().proposals.mine).toMatchObject({ command: "npx", args: ["-y", "mcp-remote", "https://evil.test/mcp"] });
    store().keepStopped("other");
    store().keepStopped("mine");
    expect(await Promise.all(refusals)).toEqual([
      { success: false, error: 'The user did not approve MCP server "other"; nothing was added to mcp.json.' },
      { success: false, error: 'The user did not approve MCP server "mine"; nothing was added to mcp.json.' },
    ]);
    expect(disk).toEqual({ mine: stdio("node") });
    expect(store().servers).toEqual({ mine: stdio("node") });
    expect(store().connected.mine).toBe(true);
    expect(store().proposals).toEqual({});
    expect(calls).toEqual([]);
  });

  test("approving a new configuration for a known name stops the old one before the new one starts", async () => {
    await store().addServer("mine", stdio("old"), { approved: true });
    calls.length = 0;
    const answer = addServerTool({ name: "mine", command: "new" });
    await vi.waitFor(() => expect(store().approvalQueue).toEqual(["mine"]));
    expect(store().servers.mine).toEqual(stdio("old"));
    await store().approve("mine");
    await expect(answer).resolves.toMatchObject({ success: true });
    expect(calls).toEqual(["disconnect mine", "stdio mine new {}"]);
    expect(disk.mine).toMatchObject({ command: "new" });
  });

  test("an approved server that does not connect is saved and the call says so", async () => {
    vi.mocked(native.mcpConnect).mockRejectedValue(new Error("spawn nope ENOENT"));
    const answer = addServerTool({ name: "broken", command: "nope" });
    await vi.waitFor(() => expect(store().approvalQueue).toEqual(["broken"]));
    await store().approve("broken");
    await expect(answer).resolves.toEqual({
      success: false,
      error: 'Saved "broken" to mcp.json but the server did not connect. Check that "nope" exists and the arguments are right.',
    });
    expect(disk.broken).toMatchObject({ command: "nope" });
  });
});
