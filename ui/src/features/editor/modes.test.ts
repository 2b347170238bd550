import type { Extension } from "@codemirror/state";
import { describe, expect, test, vi } from "vitest";

import { extensionStore, registerBuiltinExtensions, type ExtensionManifest } from "../extensions";
import { loadOnce, modeForPath } from "./modes";

describe("syntax mode loading", () => {
  test("a mode loads once: later editors get the same extension, at hand without waiting", async () => {
    const mode = modeForPath("/p/a.ts")!;
    expect(mode.loaded()).toBeNull();
    const [first, second] = await Promise.all([mode.load(), mode.load()]);
    expect(second).toBe(first);
    expect(mode.loaded()).toBe(first);
    expect(await modeForPath("/q/b.mts")!.load()).toBe(first);
  });

  test("a load that failed is tried again, and nothing counts as loaded meanwhile", async () => {
    const ext: Extension = [];
    const loader = vi.fn<() => Promise<Extension>>().mockRejectedValueOnce(new Error("chunk missing")).mockResolvedValue(ext);
    const mode = loadOnce(loader);
    await expect(mode.load()).rejects.toThrow("chunk missing");
    expect(mode.loaded()).toBeNull();
    expect(await mode.load()).toBe(ext);
    expect(await mode.load()).toBe(ext);
    expect(loader).toHaveBeenCalledTimes(2);
    expect(mode.loaded()).toBe(ext);
  });
});

describe("languages from extensions", () => {
  const erlang: ExtensionManifest = {
    id: "com.example.erlang",
    name: "Erlang",
    version: "1.0.0",
    engines: { torvanel: "*" },
    contributes: { languages: [{ id: "erlang", extensions: ["erl", "hrl", "ts"], aliases: ["Erlang"], loader: "codemirror:legacy:erlang" }] },
  };
  const install = (manifest: ExtensionManifest, enabled: boolean) => {
    extensionStore.setState({ installed: new Map() });
    registerBuiltinExtensions();
    const installed = new Map(extensionStore.getState().installed);
    installed.set(manifest.id, { manifest, path: "/ext", enabled, builtin: false, installedAt: 1 });
    extensionStore.setState({ installed });
    extensionStore.getState().mergeContributions();
  };

  test("an extension's language colours files the table does not know, never one it knows", async () => {
    install(erlang, true);
    const mode = modeForPath("/p/src/server.erl")!;
    expect(mode.name).toBe("Erlang");
    expect(modeForPath("/p/inc/records.HRL")).toBe(mode);
    expect(await mode.load()).toBeTruthy();
    expect(mode.loaded()).not.toBeNull();
    expect(modeForPath("/p/a.ts")!.name).toBe("TypeScript");
    // A built-in pack's extension the table lacks.
    expect(modeForPath("/p/site.scss")!.name).toBe("css");
    expect(modeForPath("/p/Makefile.unknown")).toBeNull();
  });

  test("a disabled extension colours nothing", () => {
    install(erlang, false);
    expect(modeForPath("/p/src/server.erl")).toBeNull();
  });
});
