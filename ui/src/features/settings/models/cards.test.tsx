// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { usePreferencesStore } from "../../../platform/settings/preferences";
import { emptyApiKeys } from "../../chat";
import { useProviderKeys } from "./keysState";
import { EndpointCard, KeyCard } from "./ProviderCards";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let root: Root;
const setKey = vi.fn(async () => {});
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  useProviderKeys.setState({ loaded: true, keys: emptyApiKeys(), endpointKeys: {}, setKey });
  setKey.mockClear();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function type(input: HTMLInputElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("provider cards", () => {
  test("a key without the provider's prefix is refused with Enter and nothing is stored", async () => {
    act(() => root.render(<KeyCard provider="anthropic" onRemoved={() => {}} />));
    const input = host.querySelector<HTMLInputElement>('input[type="password"]')!;
    expect(input.placeholder).toBe("sk-ant-…");
    type(input, "sk-live-1234");
    await act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(host.querySelector("[data-key-error]")?.textContent).toBe('Anthropic keys start with "sk-ant-".');
    expect(setKey).not.toHaveBeenCalled();
    type(input, "sk-ant-1234567890abcd");
    await act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(setKey).toHaveBeenCalledWith("anthropic", "sk-ant-1234567890abcd");
  });

  test("a stored key shows masked with Replace", () => {
    useProviderKeys.setState({ keys: { ...emptyApiKeys(), groq: "gsk_abcdefghijklmnop" } });
    act(() => root.render(<KeyCard provider="groq" onRemoved={() => {}} />));
    expect(host.querySelector("[data-masked-key]")?.textContent).toBe("gsk_••••••••mnop");
    expect([...host.querySelectorAll("button")].some((b) => b.textContent === "Replace")).toBe(true);
  });

  test("a context limit of 999 reverts to the stored one on leaving the field; 64000 is written", () => {
    const endpoint = { id: "aa11", name: "Lab", baseURL: "http://127.0.0.1:9/v1", modelId: "m", contextLimit: 128000 };
    usePreferencesStore.setState({ customEndpoints: [endpoint] });
    act(() => root.render(<EndpointCard endpoint={endpoint} />));
    const open = host.querySelector<HTMLButtonElement>("[aria-expanded]")!;
    act(() => open.click());
    const context = [...host.querySelectorAll<HTMLLabelElement>("label")].find((l) => l.textContent?.startsWith("Context"))!.querySelector("input")!;
    type(context, "999");
    act(() => void context.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(context.value).toBe("128000");
    expect(usePreferencesStore.getState().customEndpoints[0].contextLimit).toBe(128000);
    type(context, "64000");
    act(() => void context.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(usePreferencesStore.getState().customEndpoints[0].contextLimit).toBe(64000);
  });
});
