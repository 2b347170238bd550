// @vitest-environment happy-dom
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import { extensionStore, getContributedLanguages, getContributedLspServers, loadInstalledExtensions, registerBuiltinExtensions } from "./registry";

const entry = (id: string, path = "", enabled = true) => ({ id, name: id, version: "1.0.0", enabled, builtin: false, path });

function manifestText(id: string, contributes: Record<string, unknown>): string {
  return JSON.stringify({ id, name: id, version: "1.0.0", engines: { torvanel: "*" }, contributes });
}

let host: FakeHost;
beforeEach(() => {
  extensionStore.setState({ installed: new Map() });
  host = new FakeHost();
  installFakeHost(host);
});
afterEach(() => {
  installFakeHost(undefined);
  vi.restoreAllMocks();
});

async function boot(installed: unknown[], files: Record<string, string> = {}) {
  host.answers.extension_list_installed = installed;
  host.answers.extension_read_file = (p: Record<string, unknown>) => {
    const text = files[String(p.extensionId)];
    if (text === undefined) throw new Error(`Extension not found: ${String(p.extensionId)}`);
    return text;
  };
  registerBuiltinExtensions();
  await loadInstalledExtensions();
  return extensionStore.getState().contributions;
}

describe("the registry", () => {
  test("nothing installed leaves the built-in languages, server and formatters", async () => {
    const merged = await boot([]);
    expect(merged.languages).toHaveLength(24);
    expect(merged.lspServers.map((s) => s.id)).toEqual(["typescript"]);
    expect(merged.formatters.map((f) => f.id)).toEqual(["prettier", "biome"]);
    const names = Object.fromEntries(getContributedLanguages().map((l) => [l.extensions[0], l.name]));
    expect(names.json).toBe("JSON");
    expect(names.js).toBe("javascript");
    expect(getContributedLspServers()[0]).toMatchObject({ command: "typescript-language-server", args: ["--stdio"] });
  });

  test("a catalogue id uses the catalogue's manifest without reading the disk; a disabled one adds nothing", async () => {
    await boot([entry("torvanel.lsp.rust", "/ext/rust"), entry("torvanel.formatter.black", "/ext/black", false)]);
    expect(host.commands()).not.toContain("extension_read_file");
    const servers = getContributedLspServers();
    expect(servers.map((s) => s.id)).toEqual(["typescript", "rust-analyzer"]);
    expect(servers[1]).toMatchObject({ command: "rust-analyzer", args: [], rootMarkers: ["Cargo.toml"], env: { CARGO_BUILD_JOBS: "2" }, maxMemoryMb: 3072 });
    expect(extensionStore.getState().contributions.formatters.map((f) => f.id)).toEqual(["prettier", "biome"]);
    expect(extensionStore.getState().installed.get("torvanel.formatter.black")?.enabled).toBe(false);
  });

  test("a manifest from an extension's folder contributes; unreadable or folder-less ones are skipped with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const installed = [entry("com.acme.fmt", "/ext/fmt"), entry("com.acme.ghost"), entry("com.acme.bad", "/ext/bad"), entry("com.acme.huge", "/ext/huge")];
    const files = {
      "com.acme.fmt": manifestText("com.acme.fmt", { formatters: [{ id: "acme", command: "acme-fmt", languages: ["ts"] }] }),
      "com.acme.bad": manifestText("com.acme.bad", { commands: [{ id: "run" }] }),
      "com.acme.huge": manifestText("com.acme.huge", { settings: ["x".repeat(70 * 1024)] }),
    };
    const merged = await boot(installed, files);
    expect(merged.formatters.map((f) => f.id)).toEqual(["prettier", "biome", "acme"]);
    expect(host.calls.filter((c) => c.command === "extension_read_file").map((c) => c.payload)).toContainEqual({
      extensionId: "com.acme.fmt",
      filePath: "torvanel-ext.json",
    });
    expect([...extensionStore.getState().installed.keys()].slice(-1)).toEqual(["com.acme.fmt"]);
    const warnings = warn.mock.calls.map((c) => [String(c[0]), c[1] instanceof Error ? c[1].message : undefined]);
    expect(warnings).toEqual([
      ["Skipping installed extension com.acme.ghost: manifest unavailable", undefined],
      ["Failed to read manifest for com.acme.bad:", 'Command id "run" must be namespaced (e.g., "com.acme.bad.run")'],
      ["Skipping installed extension com.acme.bad: manifest unavailable", undefined],
      ["Failed to read manifest for com.acme.huge:", expect.stringMatching(/^Manifest too large \(\d+ bytes, max 65536\)$/)],
      ["Skipping installed extension com.acme.huge: manifest unavailable", undefined],
    ]);
  });

  test("a back end that cannot list leaves the built-ins", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.answers.extension_list_installed = () => {
      throw new Error("no extensions folder");
    };
    registerBuiltinExtensions();
    await loadInstalledExtensions();
    expect(extensionStore.getState().installed.size).toBe(27);
    expect(error.mock.calls[0]?.[0]).toBe("Failed to load installed extensions:");
  });

  test("outside the desktop shell nothing is asked of the back end", async () => {
    installFakeHost(undefined);
    registerBuiltinExtensions();
    await loadInstalledExtensions();
    expect(host.calls).toEqual([]);
  });
});

describe("language loaders", () => {
  let server: Server;
  let requests = 0;
  beforeEach(async () => {
    requests = 0;
    server = createServer((_req, res) => {
      requests += 1;
      res.setHeader("content-type", "text/javascript");
      res.end("globalThis.__extensionCodeRan = true; export default {};");
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  });
  afterEach(() => new Promise<void>((resolve) => server.close(() => resolve())));

  test("a loader that is not a bundled grammar imports nothing and fails with the unknown-loader text", async () => {
    const port = (server.address() as AddressInfo).port;
    const loaders = ["./x.js", "http://127.0.0.1:9/x.js", `http://127.0.0.1:${port}/x.js`, "codemirror:lang-cobol"];
    const languages = loaders.map((loader, i) => ({ id: `l${i}`, extensions: [`e${i}`], loader }));
    host.answers.extension_list_installed = [entry("com.acme.langs", "/ext/langs")];
    host.answers.extension_read_file = manifestText("com.acme.langs", { languages });
    registerBuiltinExtensions();
    await loadInstalledExtensions();
    const contributed = getContributedLanguages().slice(24);
    const outcomes = await Promise.allSettled(contributed.map((l) => l.loader()));
    expect(outcomes.map((o) => (o.status === "rejected" ? (o.reason as Error).message : "loaded"))).toEqual([
      "Unknown codemirror loader: ./x.js",
      "Unknown codemirror loader: http://127.0.0.1:9/x.js",
      `Unknown codemirror loader: http://127.0.0.1:${port}/x.js`,
      "Unknown codemirror loader: lang-cobol",
    ]);
    expect(requests).toBe(0);
    expect((globalThis as Record<string, unknown>).__extensionCodeRan).toBeUndefined();
  });

  test("bundled grammars load on first call", async () => {
    registerBuiltinExtensions();
    const byExt = Object.fromEntries(getContributedLanguages().map((l) => [l.extensions[0], l.loader]));
    const [ts, c] = await Promise.all([byExt.ts!(), byExt.c!()]);
    expect("language" in ts ? ts.language.name : ts.name).toBe("typescript");
    expect("language" in c ? c.language.name : c.name).toBe("c");
  });
});
