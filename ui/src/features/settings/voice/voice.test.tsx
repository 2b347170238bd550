// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { usePreferencesStore } from "../../../platform/settings/preferences";
import { DEFAULT_CLEANUP_PROMPT } from "../../../platform/settings/schema";
import { useProviderKeys } from "../models/keysState";
import { LocalModels } from "./LocalModels";
import { browserSpecs, progressView } from "./rules";
import type { DownloadedSttModel } from "../../../platform/native/replies/audio";
import type { SpeechApi } from "./speechApi";
import { VoicePage } from "./VoicePage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  usePreferencesStore.setState({
    localSttModelId: "parakeet-tdt-0.6b-v2",
    sttCleanupEnabled: true,
    sttCleanupPrompt: "Tidy it.",
    sttCleanupProvider: "openai",
    sttCleanupModelId: "gpt-5.6",
  });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

// A facade whose downloads wait until the test lets them finish, and whose progress events the test sends.
function scripted(overrides: Partial<SpeechApi> = {}) {
  let emit: (p: unknown) => void = () => {};
  let finish: () => void = () => {};
  const api: SpeechApi = {
    listDownloaded: vi.fn(async () => []),
    systemSpecs: vi.fn(async () => {
      throw new Error("unknown command");
    }),
    download: vi.fn(
      (r: { fileName: string }) =>
        new Promise<DownloadedSttModel>((resolve) => (finish = () => resolve({ fileName: r.fileName, path: `/models/${r.fileName}`, sizeBytes: 75_000_000 }))),
    ),
    remove: vi.fn(async () => null),
    onProgress: (cb) => ((emit = cb), () => {}),
    ...overrides,
  };
  return { api, emit: (p: unknown) => emit(p), finish: () => finish() };
}
const settle = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const row = (id: string) => host.querySelector<HTMLElement>(`[data-speech-model="${id}"]`)!;
const button = (el: ParentNode, text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;

describe("local speech models", () => {
  test("without the machine's specs the browser's guess is 8 GB and 4 cores", async () => {
    expect(browserSpecs({})).toMatchObject({ totalRamGb: 8, cpuCores: 4, os: "unknown", arch: "unknown", hasGpu: false });
    expect(browserSpecs({ deviceMemory: 16, hardwareConcurrency: 12 })).toMatchObject({ totalRamGb: 16, cpuCores: 12 });
    const { api } = scripted();
    const cores = Object.getOwnPropertyDescriptor(navigator, "hardwareConcurrency");
    Object.defineProperty(navigator, "hardwareConcurrency", { value: undefined, configurable: true });
    act(() => root.render(<LocalModels api={api} />));
    if (cores) Object.defineProperty(navigator, "hardwareConcurrency", cores);
    else delete (navigator as { hardwareConcurrency?: number }).hardwareConcurrency;
    await settle();
    // A small machine's recommendations lead the list.
    expect(host.querySelector("[data-speech-model]")?.getAttribute("data-speech-model")).toBe("whisper-tiny");
  });

  test("a progress event without a percentage shows Downloading… and a quarter bar", async () => {
    const { api, emit, finish } = scripted();
    act(() => root.render(<LocalModels api={api} />));
    await settle();
    act(() => button(row("whisper-tiny"), "Download").click());
    expect(row("whisper-tiny").querySelector("[data-progress-text]")?.textContent).toBe("0%");
    expect(row("whisper-tiny").querySelector("[data-speech-size]")?.textContent).toBe("~75 MB");
    expect(api.download).toHaveBeenCalledWith(
      expect.objectContaining({ url: "https://huggingface.co/torvanel/whisper-tiny/resolve/main/whisper-tiny.gguf", fileName: "whisper-tiny.gguf" }),
    );
    act(() => emit({ modelId: "whisper-tiny" }));
    expect(row("whisper-tiny").querySelector("[data-progress-text]")?.textContent).toBe("Downloading…");
    expect(row("whisper-tiny").querySelector("[data-progress]")?.getAttribute("data-progress")).toBe("25");
    act(() => emit({ modelId: "whisper-tiny", percent: 62.4 }));
    expect(row("whisper-tiny").querySelector("[data-progress-text]")?.textContent).toBe("62%");
    await act(async () => finish());
    await settle();
    expect(row("whisper-tiny").querySelector("[data-progress-text]")).toBeNull();
    expect(usePreferencesStore.getState().localSttModelId).toBe("whisper-tiny");
    expect(progressView(null)).toEqual({ text: "Downloading…", bar: 25 });
  });

  test("Select on a model not downloaded makes it active and downloads nothing", async () => {
    const { api } = scripted();
    act(() => root.render(<LocalModels api={api} />));
    await settle();
    act(() => button(row("whisper-base"), "Select").click());
    expect(usePreferencesStore.getState().localSttModelId).toBe("whisper-base");
    expect(api.download).not.toHaveBeenCalled();
    expect(row("whisper-base").className).toContain("selected");
  });
});

describe("transcript clean-up", () => {
  test("off disables the picker and hides the instructions, keeping the values; the default text hides Reset default", async () => {
    useProviderKeys.setState({ loaded: true, load: async () => {} });
    act(() => root.render(<VoicePage />));
    await settle();
    const picker = () => host.querySelector<HTMLButtonElement>("[data-cleanup-model]")!;
    const instructions = () => host.querySelector<HTMLTextAreaElement>('textarea[aria-label="Cleanup Instructions"]');
    expect(picker().disabled).toBe(false);
    expect(instructions()?.value).toBe("Tidy it.");
    expect(button(host, "Reset default")).toBeTruthy();
    act(() => host.querySelector<HTMLButtonElement>('button[aria-label="AI Transcript Cleanup"]')!.click());
    expect(picker().disabled).toBe(true);
    expect(instructions()).toBeNull();
    expect(usePreferencesStore.getState()).toMatchObject({ sttCleanupPrompt: "Tidy it.", sttCleanupModelId: "gpt-5.6" });
    act(() => host.querySelector<HTMLButtonElement>('button[aria-label="AI Transcript Cleanup"]')!.click());
    const area = instructions()!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, DEFAULT_CLEANUP_PROMPT);
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(button(host, "Reset default")).toBeUndefined();
  });
});
