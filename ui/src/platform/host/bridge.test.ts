import { beforeEach, describe, expect, test } from "vitest";

import { Channel } from "./channel";
import { emitTo, listen, once } from "./event";
import { invoke, post, postRaw } from "./invoke";
import { Store } from "./plugins/store";
import { currentWindow } from "./plugins/window";
import { FakeHost, installFakeHost } from "./testing/fakeHost";

let host: FakeHost;
beforeEach(() => {
  host = new FakeHost();
  installFakeHost(host);
});

describe("Channel", () => {
  test("travels as its reference and keeps early messages until a handler is set", () => {
    const channel = new Channel<number>();
    expect(JSON.stringify({ onData: channel })).toBe(`{"onData":"__torvanel_channel__:${channel.id}"}`);
    host.push(channel.id, 1);
    host.push(channel.id, 2);
    const seen: number[] = [];
    channel.onmessage = (n) => seen.push(n);
    host.push(channel.id, 3);
    expect(seen).toEqual([1, 2, 3]);
    channel.close();
    host.push(channel.id, 4);
    expect(seen).toEqual([1, 2, 3]);
  });
});

describe("events", () => {
  test("listen registers a channel, and the returned function unlistens and stops delivery", async () => {
    const heard: unknown[] = [];
    const unlisten = await listen<string>("fs:changed", (e) => heard.push(e.payload));
    const call = host.calls[0];
    expect(call.command).toBe("plugin:event|listen");
    const ref = (call.payload as { handler: string }).handler;
    const id = Number(ref.split(":").pop());
    host.push(id, { event: "fs:changed", id: 41, payload: "a" });
    unlisten();
    host.push(id, { event: "fs:changed", id: 41, payload: "b" });
    expect(heard).toEqual(["a"]);
    expect(host.calls.at(-1)).toMatchObject({ command: "plugin:event|unlisten", payload: { event: "fs:changed", eventId: 41 } });
  });

  test("once hears a single event; emitTo names its target", async () => {
    const heard: unknown[] = [];
    await once<number>("tick", (e) => heard.push(e.payload));
    const id = Number((host.calls[0].payload as { handler: string }).handler.split(":").pop());
    host.push(id, { event: "tick", id: 1, payload: 1 });
    host.push(id, { event: "tick", id: 1, payload: 2 });
    expect(heard).toEqual([1]);
    await emitTo("main", "torvanel://prefs-changed", { key: "x" });
    expect(host.calls.at(-1)).toMatchObject({
      command: "plugin:event|emit_to",
      payload: { target: "main", event: "torvanel://prefs-changed", payload: { key: "x" } },
    });
  });
});

describe("invoke and wrappers", () => {
  test("a raw body goes with its headers", async () => {
    await invoke("pty_write", new Uint8Array([104, 105]), { headers: { "x-pty-id": "3" } });
    expect(host.calls[0]).toMatchObject({ command: "pty_write", headers: { "x-pty-id": "3" } });
    expect(host.calls[0].payload).toBeInstanceOf(Uint8Array);
  });

  test("post takes the host's quicker road where it has one, else invoke's", async () => {
    host.answers.echo = (p: Record<string, unknown>) => p;
    expect(await post("echo", { n: 1 })).toEqual({ n: 1 });
    expect(host.calls.at(-1)).toMatchObject({ command: "echo", payload: { n: 1 } });
    const posted: unknown[] = [];
    Object.assign(host, { post: async (command: string, payload: unknown) => (posted.push([command, payload]), 7) });
    expect(await post("echo", { n: 2 })).toBe(7);
    expect(posted).toEqual([["echo", { n: 2 }]]);
    expect(host.calls).toHaveLength(1);
  });

  test("postRaw hands the text to the quicker road, else invokes with its UTF-8 bytes and headers", async () => {
    const headers = { "x-pty-id": "3" };
    await postRaw("pty_write", "é\u0000", { headers });
    expect(host.calls[0]).toMatchObject({ command: "pty_write", headers });
    expect(Array.from(host.calls[0].payload as Uint8Array)).toEqual([0xc3, 0xa9, 0]);
    const posted: unknown[] = [];
    Object.assign(host, { postRaw: async (...args: unknown[]) => (posted.push(args), null) });
    await postRaw("pty_write", "ls\r", { headers });
    expect(posted).toEqual([["pty_write", "ls\r", headers]]);
    expect(host.calls).toHaveLength(1);
  });

  test("window operations name the current window", async () => {
    await currentWindow().setTitle("Project");
    expect(host.calls[0]).toEqual({ command: "plugin:window|set_title", payload: { label: "main-2", value: "Project" }, headers: undefined });
  });

  test("a store hears only its own resource's changes", async () => {
    host.answers["plugin:store|load"] = 7;
    const store = await Store.load("torvanel-settings.json", { autoSave: 200 });
    const seen: unknown[] = [];
    await store.onKeyChange<string>("theme", (v) => seen.push(v));
    const id = Number((host.calls[1].payload as { handler: string }).handler.split(":").pop());
    const change = (resourceId: number, key: string, value: unknown, exists: boolean) =>
      host.push(id, { event: "store://change", id: 1, payload: { resourceId, key, value, exists } });
    change(7, "theme", "dark", true);
    change(8, "theme", "light", true);
    change(7, "zoom", 2, true);
    change(7, "theme", null, false);
    expect(seen).toEqual(["dark", undefined]);
  });
});
