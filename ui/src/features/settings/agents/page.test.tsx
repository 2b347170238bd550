// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from "vitest";

import { native } from "../../../platform/native";
import { agentEntry, catalogEntry } from "../../../platform/testing/replies";
import { useAgentsStore } from "./agentsStore";
import { ExternalAgentsPage } from "./ExternalAgentsPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
const entry = (id: string, o: Parameters<typeof catalogEntry>[1]) => catalogEntry(id, { kind: "npx", ...o });
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  useAgentsStore.setState({
    agents: [agentEntry("torvanel-self", { name: "Torvanel", builtin: true })],
    catalog: [entry("nodey", { readiness: "needs-node" }), entry("bin", { kind: "binary", checksummed: false }), entry("okay", {})],
    detected: [],
    adding: {},
    probes: {},
  });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

const installOf = (id: string) => host.querySelector(`[data-registry-entry="${id}"] button`) as HTMLButtonElement;

describe("the external agents page", () => {
  test("entries that cannot install offer a disabled Install that says why, and send nothing", () => {
    const add = vi.spyOn(native, "acpCatalogAdd").mockResolvedValue(agentEntry("nodey"));
    act(() => root.render(<ExternalAgentsPage />));
    expect(host.textContent).toContain("Nothing installed on this device yet.");
    expect(installOf("nodey")).toMatchObject({ disabled: true, title: "Needs Node.js", textContent: "Install" });
    expect(installOf("bin")).toMatchObject({ disabled: true, title: "bin's download has no checksum in the registry" });
    expect(host.querySelector('[data-registry-entry="bin"]')?.textContent).toContain("download · unverified");
    act(() => installOf("bin").click());
    act(() => installOf("nodey").click());
    expect(add).not.toHaveBeenCalled();
  });

  test("a registry that could not be read says so with a Retry, never that everything is installed", async () => {
    const load = vi.fn(async () => {});
    const original = useAgentsStore.getState().loadCatalog;
    onTestFinished(() => useAgentsStore.setState({ loadCatalog: original }));
    useAgentsStore.setState({ catalog: [], catalogOffline: true, catalogError: "registry unreachable", catalogLoading: false, loadCatalog: load });
    act(() => root.render(<ExternalAgentsPage />));
    const failed = host.querySelector("[data-catalog-failed]");
    expect(failed?.textContent).toContain("Could not read the ACP registry");
    expect(failed?.textContent).toContain("registry unreachable");
    expect(host.textContent).not.toContain("Every agent in the registry is already on this device.");
    expect(host.textContent).not.toContain("Showing the copy saved on this device");
    const retry = [...failed!.querySelectorAll("button")].find((b) => b.textContent === "Retry")!;
    await act(async () => retry.click());
    expect(load).toHaveBeenCalledWith(true);
  });

  test("a failed install clears its busy state", async () => {
    let fail: (e: Error) => void = () => {};
    vi.spyOn(native, "acpCatalogAdd").mockImplementation(() => new Promise((_, reject) => (fail = reject)));
    act(() => root.render(<ExternalAgentsPage />));
    act(() => installOf("okay").click());
    expect(installOf("okay")).toMatchObject({ disabled: true, textContent: "Adding..." });
    await act(async () => fail(new Error("registry down")));
    expect(useAgentsStore.getState().adding.okay).toBe(false);
    expect(installOf("okay")).toMatchObject({ disabled: false, textContent: "Install" });
  });
});
