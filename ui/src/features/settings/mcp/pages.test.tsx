// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { native } from "../../../platform/native";
import { setMcpFile, useMcpStore } from "../../mcp";
import { PluginsPage } from "../plugins/PluginsPage";
import { loadPlugins, savePlugins } from "../plugins/rules";
import { McpPage } from "./McpPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  localStorage.clear();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(native, "mcpServerStatuses").mockResolvedValue([]);
  setMcpFile({ read: async () => undefined, reload: async () => undefined, write: async () => {} });
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response("{}", { status: 503 })),
  );
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const render = async (el: React.ReactElement) => {
  await act(async () => root.render(el));
  await act(async () => {});
};
const buttons = (scope: string) => [...host.querySelectorAll(`${scope} button`)].map((b) => b.textContent?.trim() || b.getAttribute("aria-label"));

describe("the MCP page", () => {
  test("signed out it shows the account gate", async () => {
    await render(<McpPage />);
    expect(host.querySelector("[data-account-gate]")?.textContent).toContain("Sign in to your Torvanel account to use this page.");
    expect(host.querySelector("[data-mcp-add]")).toBeNull();
  });

  test("an OAuth server without a token needs sign-in; a missing key offers Add credentials", async () => {
    localStorage.setItem("torvanel_auth_token", "tok");
    useMcpStore.setState({
      servers: {
        linear: { transport: "http", url: "https://mcp.linear.app/mcp", oauth: true },
        github: { transport: "http", url: "https://api.githubcopilot.com/mcp/", credentials: [{ key: "Authorization", prefix: "Bearer " }] },
      },
      errors: { linear: "Sign in required", github: "Missing credential: Authorization" },
      connected: {},
      connecting: {},
      statuses: {},
    });
    await render(<McpPage />);
    const linear = '[data-mcp-server="linear"]';
    expect(host.querySelector(`${linear} [data-mcp-label]`)?.textContent).toBe("Needs sign-in");
    expect(buttons(linear)).toContain("Sign in");
    const github = '[data-mcp-server="github"]';
    expect(host.querySelector(`${github} [data-mcp-label]`)?.textContent).toBe("Failed");
    expect(host.querySelector(github)?.textContent).toContain("Missing credential: Authorization");
    expect(buttons(github)).toContain("Add credentials");
    expect(host.querySelector("[data-mcp-gateway]")?.textContent).toContain("Not live on this deployment yet.");
  });
});

describe("the Plugins page", () => {
  test("an uninstalled built-in is offered back", async () => {
    savePlugins(loadPlugins().filter((p) => p.id !== "git"));
    await render(<PluginsPage />);
    const restore = [...host.querySelectorAll("button")].find((b) => b.textContent === "Restore built-ins (1)");
    expect(restore).toBeTruthy();
    await act(async () => restore!.click());
    expect(loadPlugins().map((p) => p.id)).toContain("git");
    expect([...host.querySelectorAll("button")].some((b) => b.textContent?.startsWith("Restore built-ins"))).toBe(false);
  });
});
