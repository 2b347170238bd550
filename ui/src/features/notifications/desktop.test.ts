// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../../platform/host/testing/fakeHost";
import { alertFailureText, desktopAlert, resetDesktopAlerts, sendTestAlert, webAlertBody, type AlertPayload } from "./desktop";

let host: FakeHost;
beforeEach(() => {
  resetDesktopAlerts();
  host = new FakeHost();
  installFakeHost(host);
});
afterEach(() => installFakeHost(undefined));

const payload: AlertPayload = {
  id: "b1",
  sessionId: "c1",
  kind: "finished",
  title: "Torv finished",
  body: "Build fix — done",
  chatTitle: "Build fix",
  action: "Open",
};
const fail = () => {
  throw new Error("no notification server");
};

test.each([
  ["native and shown", { torv_notify_supported: true, torv_notify: { shown: true, hint: null } }, true, ["torv_notify"]],
  [
    "native but not shown: the web fallback",
    {
      torv_notify_supported: true,
      torv_notify: { shown: false, hint: "D-Bus error: x" },
      "plugin:notification|is_permission_granted": true,
      "plugin:notification|notify": 1,
    },
    true,
    ["torv_notify", "plugin:notification|is_permission_granted", "plugin:notification|notify"],
  ],
  [
    "no native support, permission asked and refused",
    { torv_notify_supported: false, "plugin:notification|is_permission_granted": false, "plugin:notification|request_permission": "denied" },
    false,
    ["plugin:notification|is_permission_granted", "plugin:notification|request_permission"],
  ],
  [
    "a failing support check counts as none",
    { torv_notify_supported: fail, "plugin:notification|is_permission_granted": true, "plugin:notification|notify": 1 },
    true,
    ["plugin:notification|is_permission_granted", "plugin:notification|notify"],
  ],
] as const)("%s", async (_name, answers, shown, calls) => {
  Object.assign(host.answers, answers);
  expect(await desktopAlert(payload)).toBe(shown);
  expect(host.commands().filter((c) => c !== "torv_notify_supported")).toEqual(calls);
});

test("the support answer and a grant are asked once per page", async () => {
  Object.assign(host.answers, { torv_notify_supported: false, "plugin:notification|is_permission_granted": true, "plugin:notification|notify": 1 });
  await desktopAlert(payload);
  await desktopAlert(payload);
  expect(host.commands()).toEqual([
    "torv_notify_supported",
    "plugin:notification|is_permission_granted",
    "plugin:notification|notify",
    "plugin:notification|notify",
  ]);
});

test("a failed web notification is logged and not shown; the test alert has its own texts", async () => {
  Object.assign(host.answers, {
    torv_notify_supported: true,
    torv_notify: { shown: false, hint: "org.freedesktop.Notifications was not provided" },
    "plugin:notification|is_permission_granted": true,
    "plugin:notification|notify": fail,
  });
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  expect(await sendTestAlert()).toEqual({ shown: false, reason: "org.freedesktop.Notifications was not provided" });
  expect(warn.mock.calls[0][0]).toBe("[torvanel] os notification failed:");
  warn.mockRestore();
  const sent = host.calls.find((c) => c.command === "torv_notify")!.payload as { payload: AlertPayload };
  expect(sent.payload).toMatchObject({
    sessionId: "",
    kind: "finished",
    title: "Torvanel",
    body: "Desktop alerts are on. This is what an agent alert looks like.",
    chatTitle: "Torvanel",
    action: "Open",
  });
  expect(sent.payload.id).toMatch(/^test-\d+$/);
});

test.each([
  ["D-Bus error: no desktop session bus is running", "this machine has no desktop session bus"],
  ["org.freedesktop.Notifications was not provided", "no notification service is running on this desktop"],
  ["D-Bus error: Could not connect: No such file or directory", "the desktop's notification service could not be reached"],
  ["not allowed", "desktop alerts are not allowed for Torvanel"],
  [null, "the desktop did not take it"],
])("a failed alert's reason %j reads as plain words", (reason, cause) => {
  const text = alertFailureText(reason);
  expect(text.startsWith(`The test alert did not appear: ${cause}`)).toBe(true);
  expect(text).toContain("The bell and in-app toasts still tell you about your agents.");
  expect(text).not.toContain("D-Bus");
});

test("outside the desktop host nothing is shown", async () => {
  installFakeHost(undefined);
  expect(await desktopAlert(payload)).toBe(false);
});

test.each([
  ["  the body  ", "the body"],
  ["", "Torv finished"],
  ["   ", "Torv finished"],
  ["x".repeat(300), "x".repeat(220)],
])("the web body of %j", (body, text) => expect(webAlertBody("Torv finished", body)).toBe(text));
