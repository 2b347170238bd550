import { describe, expect, test } from "vitest";

import { configOfEntry, MCP_CATALOG } from "./catalogue";
import { allowPrivateFor, brandWordOf, configFromForm, rowState, sameConfig, toolServerRequest, type AddForm } from "./rules";

const form = (o: Partial<AddForm>): AddForm => ({ transport: "stdio", name: "", command: "", args: "", cwd: "", credentials: "", url: "", token: "", ...o });

describe("the private-address switch", () => {
  test.each([
    ["http://localhost:3000", true],
    ["http://127.0.0.1:9", true],
    ["http://[::1]:9", true],
    ["http://LOCALHOST/mcp", true],
    ["https://localhost:3000", false],
    ["http://localhost.evil.test/", false],
    ["http://127.0.0.1.nip.io/", false],
    ["http://user@evil.test/?http://localhost", false],
    ["http://10.0.0.1/", false],
    ["not a url", false],
  ])("%s → %s", (url, allowed) => expect(allowPrivateFor(url)).toBe(allowed));
});

describe("configuration equality", () => {
  test("absent maps, lists and folder equal empty ones; any field that changes what runs differs", () => {
    expect(sameConfig({ command: "npx" }, { transport: "stdio", command: "npx", args: [], env: {}, cwd: "", credentials: [] })).toBe(true);
    expect(sameConfig({ transport: "http", url: "http://a" }, { transport: "http", url: "http://a", headers: {}, credentials: [] })).toBe(true);
    expect(sameConfig({ command: "npx", args: ["a"] }, { command: "npx", args: ["b"] })).toBe(false);
    expect(sameConfig({ command: "npx", env: { A: "1" } }, { command: "npx" })).toBe(false);
    expect(sameConfig({ transport: "http", url: "http://a" }, { transport: "http", url: "http://a", oauth: true })).toBe(false);
    expect(sameConfig({ transport: "http", url: "http://a" }, { command: "http://a" })).toBe(false);
  });
});

describe("the add form", () => {
  test("a stdio server keeps only the credential names; values go to the keychain", () => {
    expect(configFromForm(form({ name: " everything ", command: " npx ", args: " -y  pkg ", credentials: "API_TOKEN=abc\nbad line" }))).toEqual({
      name: "everything",
      config: { transport: "stdio", command: "npx", args: ["-y", "pkg"], env: {}, credentials: [{ key: "API_TOKEN" }] },
      secrets: { API_TOKEN: "abc" },
    });
  });

  test("an HTTP token becomes a Bearer credential, and loopback over plain http may be private", () => {
    expect(configFromForm(form({ transport: "http", name: "x", url: "http://localhost:3000/mcp", token: "t" }))).toEqual({
      name: "x",
      config: {
        transport: "http",
        url: "http://localhost:3000/mcp",
        headers: {},
        allowPrivate: true,
        credentials: [{ key: "Authorization", prefix: "Bearer " }],
      },
      secrets: { Authorization: "t" },
    });
    const https = configFromForm(form({ transport: "http", name: "x", url: "https://localhost:3000/mcp" }));
    expect(https).toMatchObject({ config: { allowPrivate: false, credentials: [] }, secrets: {} });
  });

  test.each([
    [form({ command: "npx" }), "Server name is required."],
    [form({ name: "a", command: "  " }), "Command is required for Stdio MCP servers."],
    [form({ transport: "http", name: "a", url: " " }), "HTTP endpoint URL is required."],
  ])("refuses %#", (f, error) => expect(configFromForm(f)).toEqual({ error }));
});

describe("a row's state and icon", () => {
  test.each([
    [{ connecting: true, error: "x", connected: true }, "connecting"],
    [{ error: "Sign in required" }, "needs-auth"],
    [{ error: "Needs approval" }, "needs-approval"],
    [{ error: "Missing credential: K", connected: true }, "failed"],
    [{ connected: true }, "connected"],
    [{}, "not-connected"],
  ])("%o → %s", (s, state) => expect(rowState(s)).toBe(state));

  test("the first vendor word of the name and target, else the name", () => {
    expect(brandWordOf("work", { transport: "http", url: "https://mcp.linear.app/mcp" })).toBe("linear");
    expect(brandWordOf("my-slack", { command: "npx", args: ["@x/github"] })).toBe("github");
    expect(brandWordOf("postgres", { command: "uvx" })).toBe("postgres");
  });
});

describe("the catalogue", () => {
  test("an OAuth entry saves an OAuth HTTP server; a stdio entry its command and credential names", () => {
    expect(configOfEntry(MCP_CATALOG.find((e) => e.id === "linear")!)).toMatchObject({
      transport: "http",
      oauth: true,
      allowPrivate: false,
      headers: {},
      credentials: [],
    });
    expect(configOfEntry(MCP_CATALOG.find((e) => e.id === "cloudflare")!)).toEqual({
      transport: "stdio",
      command: "npx",
      args: ["-y", "@cloudflare/mcp-server-cloudflare"],
      env: {},
      credentials: [{ key: "CLOUDFLARE_API_TOKEN" }],
    });
    expect(() => configOfEntry({ ...MCP_CATALOG[0], url: undefined })).toThrow("Linear is not available as an MCP server");
  });
});

describe("an agent's add-server request", () => {
  test.each([
    [
      { name: "my server!", command: "node", args: "a  b" },
      { name: "my-server-", config: { command: "node", args: ["a", "b"] } },
    ],
    [
      { server: "remote", url: "https://x.test/mcp" },
      { name: "remote", config: { command: "npx", args: ["-y", "mcp-remote", "https://x.test/mcp"] } },
    ],
    [{ name: "e", command: "node", args: ["s.js"], env: { A: 1 } }, { config: { args: ["s.js"], env: { A: "1" } } }],
  ])("%o", (args, expected) => expect(toolServerRequest(args)).toMatchObject(expected));

  test("without a name or a command it says what it needs", () => {
    expect(toolServerRequest({ command: "node" })).toHaveProperty("error", expect.stringContaining('requires "name"'));
    expect(toolServerRequest({ name: "x" })).toHaveProperty("error");
  });
});
