// @vitest-environment happy-dom
// The document's outline of the sign-in screen takes keys and presses before the page loads;
// the screen's own controls take them over, and the frame drops the outline.
import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { SKELETON_ID } from "../../platform/startSkeleton";

const auth = vi.hoisted(() => ({
  startOAuthFlow: vi.fn(async () => {}),
  loginWithApiKey: vi.fn(async () => ({ success: true })),
  checkAuth: vi.fn(async () => {}),
}));
vi.mock("./useAuth", async (original) => ({ ...(await original<typeof import("./useAuth")>()), ...auth }));

import { AuthGate } from "./AuthGate";
import { SignInScreen } from "./SignInScreen";
import { useSignInSkipped } from "./skipFlag";
import { useAuth } from "./useAuth";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let box: HTMLElement;
beforeEach(() => {
  Object.values(auth).forEach((f) => f.mockClear());
  useSignInSkipped.setState({ skipped: false });
  useAuth.setState({ isChecking: false, isAuthenticated: false, isPolling: false, oauthProvider: null, pollError: null });
  box = document.createElement("div");
  document.body.appendChild(box);
  root = createRoot(box);
});
afterEach(() => {
  act(() => root.unmount());
  box.remove();
  document.getElementById(SKELETON_ID)?.remove();
});

// The outline as the document draws it, its field holding `text` (and the focus), the last
// button pressed `pressed`.
function outline(text: string, pressed: string | null): HTMLInputElement {
  const el = document.createElement("div");
  el.id = SKELETON_ID;
  el.dataset.kind = "signin";
  if (pressed) el.dataset.pressed = pressed;
  const field = document.createElement("input");
  el.appendChild(field);
  document.body.appendChild(el);
  field.value = text;
  field.focus();
  return field;
}
const keyField = () => box.querySelector<HTMLInputElement>('input[aria-label="API key"]')!;

test.each([
  ["typed only", "tvl_live_abc", null, { skipped: false, oauth: [], login: [] }],
  ["Skip for now pressed", "", "skip", { skipped: true, oauth: [], login: [] }],
  ["GitHub pressed", "", "github", { skipped: false, oauth: ["github"], login: [] }],
  // With a key typed the screen shows no browser sign-in: the press went to a button it hides.
  ["Google pressed after a key was typed", "tvl_live_abc", "google", { skipped: false, oauth: [], login: [] }],
  ["Enter after a key was typed", "tvl_live_abc", "submit", { skipped: false, oauth: [], login: ["tvl_live_abc"] }],
])("the screen takes over what the outline held: %s", async (_what, text, pressed, expected) => {
  outline(text, pressed);
  await act(async () => root.render(<SignInScreen />));
  expect(document.getElementById(SKELETON_ID)).toBeNull();
  expect(keyField().value).toBe(text);
  expect(document.activeElement).toBe(keyField());
  expect({
    skipped: useSignInSkipped.getState().skipped,
    oauth: auth.startOAuthFlow.mock.calls.map((c) => (c as unknown[])[0]),
    login: auth.loginWithApiKey.mock.calls.map((c) => (c as unknown[])[0]),
  }).toEqual(expected);
});

// Keys that arrive in the outline's field after the screen's render read it, before it commits.
function KeysDuringRender({ field, keys }: { field: HTMLInputElement; keys: string }) {
  const done = useRef(false);
  if (!done.current) {
    done.current = true;
    field.value += keys;
  }
  return null;
}

test("keys that reach the outline while the screen renders are not lost", async () => {
  const field = outline("tvl_", null);
  await act(async () =>
    root.render(
      <>
        <SignInScreen />
        <KeysDuringRender field={field} keys="live_abc" />
      </>,
    ),
  );
  expect(keyField().value).toBe("tvl_live_abc");
});

test("the outline stays over the sign-in check and goes when the frame is shown instead", async () => {
  useAuth.setState({ isChecking: true });
  outline("typed", null);
  await act(async () => root.render(<AuthGate>frame</AuthGate>));
  expect(box.querySelector("[data-testid=sign-in-checking]")).not.toBeNull();
  expect(document.getElementById(SKELETON_ID)).not.toBeNull();
  await act(async () => useAuth.setState({ isChecking: false, isAuthenticated: true }));
  expect(box.textContent).toBe("frame");
  expect(document.getElementById(SKELETON_ID)).toBeNull();
});
