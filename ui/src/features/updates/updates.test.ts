// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { setClock } from "../../platform/clock";
import { DOWNLOAD_PAGE, downloadLine, INVALID_VERSION, installCommand, isNewer, releaseUrl, safeVersion } from "./updateRules";
import { aboutButton, statusLine, updaterSeams, useUpdater, type HostOffer } from "./updaterStore";

describe("a failed check in plain words", () => {
  test.each([
    ["update check failed: error sending request: Connection refused (os error 111)", "the update server could not be reached. Check your internet connection"],
    ["update check failed: the server answered 503", "the update server is having trouble right now"],
    ["the release manifest is not JSON: syntax error at 1:1", "the update server's answer could not be read"],
    [INVALID_VERSION, "the update server's answer could not be read"],
    ["no update endpoint is configured", "this build has no update server set up"],
    ["", "Could not check for updates. Try again later."],
  ])("%j", (message, words) => {
    const line = statusLine({ kind: "error", message });
    expect(line).toContain(words);
    expect(line.startsWith("Could not check for updates")).toBe(true);
    if (message) expect(line).not.toContain(message);
  });
});

describe("version rules", () => {
  test.each([
    ["v1.3.0-beta", "1.2.9", true],
    ["1.2.9", "v1.3.0-beta", false],
    ["1.2.0", "1.2", false],
    ["1.2", "1.2.0", false],
    ["1.10", "1.9", true],
    ["1.x.1", "1.0.0", true],
  ])("%s newer than %s: %s", (a, b, newer) => expect(isNewer(a, b)).toBe(newer));

  test.each([
    ["v2.0.1", "2.0.1"],
    ["2.0-rc.1", "2.0-rc.1"],
    ["1.0-$(id)", null],
    ["1.0;rm -rf ~", null],
    ["1.0 && x", null],
    ["2", null],
    [7, null],
  ])("the manifest version %j reaches the command as %j", (raw, kept) => expect(safeVersion(raw)).toBe(kept));

  test.each([
    ["https://dl.example/t.deb", "https://dl.example/t.deb"],
    ["javascript:alert(1)", DOWNLOAD_PAGE],
    ["http://x", DOWNLOAD_PAGE],
    [undefined, DOWNLOAD_PAGE],
  ])("the package address %j becomes %j", (url, shown) => expect(releaseUrl({ platforms: { "linux-x86_64": { url } } })).toBe(shown));

  test("commands and progress texts", () => {
    expect(installCommand("debian", "1.4.0")).toBe("sudo apt install ./Torvanel_1.4.0_amd64.deb");
    expect(installCommand("fedora", "1.4.0")).toBe("sudo dnf install ./Torvanel-1.4.0-1.x86_64.rpm");
    expect(downloadLine(2_621_440, 5_242_880)).toBe("50% — 2.5 MB");
    expect([downloadLine(900, null), downloadLine(9_000, 4_000)]).toEqual(["900 B", "100% — 8.8 KB"]);
  });
});

describe("the update check", () => {
  let clock = 1_000_000;
  let answers: Array<HostOffer | null | Error>;
  const checks = vi.fn();
  const offer = (version: unknown, url?: unknown): HostOffer => ({
    currentVersion: "1.2.0",
    version: String(version),
    rawJson: { version, platforms: { "linux-x86_64": { url } } },
  });

  beforeEach(() => {
    localStorage.clear();
    setClock({ now: () => clock } as never);
    useUpdater.setState({ status: { kind: "idle" }, pending: null });
    checks.mockReset();
    updaterSeams.check = async () => {
      checks();
      const next = answers.shift() ?? null;
      if (next instanceof Error) throw next;
      return next;
    };
  });
  afterEach(() => setClock());

  test("after an up-to-date answer, automatic checks within 30 minutes do not ask again; a manual one does", async () => {
    answers = [null, null, null];
    await useUpdater.getState().check();
    clock += 29 * 60_000;
    await useUpdater.getState().check();
    expect(checks).toHaveBeenCalledTimes(1);
    expect(useUpdater.getState().status).toEqual({ kind: "uptodate" });
    await useUpdater.getState().check(true);
    expect(checks).toHaveBeenCalledTimes(2);
    clock += 31 * 60_000;
    await useUpdater.getState().check();
    expect(checks).toHaveBeenCalledTimes(3);
  });

  test("a failed check keeps the host's text and leaves no mark, so the next automatic check runs", async () => {
    answers = [new Error("refusing to check for updates over plain HTTP: http://x"), null];
    await useUpdater.getState().check();
    expect(useUpdater.getState().status).toEqual({ kind: "error", message: "refusing to check for updates over plain HTTP: http://x" });
    await useUpdater.getState().check();
    expect(checks).toHaveBeenCalledTimes(2);
  });

  test.each(["1.3-$(id)", "1.3;rm -rf ~", "1.3 && x"])("the version %j is refused and no update is offered", async (version) => {
    answers = [offer(version, "https://dl.example/t.deb")];
    await useUpdater.getState().check(true);
    expect(useUpdater.getState()).toMatchObject({ status: { kind: "error", message: INVALID_VERSION }, pending: null });
  });

  test("a newer release is offered with its package; About's button then reads View update and reopens it after Later", async () => {
    answers = [offer("v1.3.0-beta", "https://dl.example/t.deb")];
    await useUpdater.getState().check(true);
    const info = { version: "1.3.0-beta", currentVersion: "1.2.0", body: "", releaseUrl: "https://dl.example/t.deb" };
    expect(useUpdater.getState().status).toEqual({ kind: "manual-available", info });
    const button = () => aboutButton(useUpdater.getState().status, useUpdater.getState().pending);
    expect(button()).toMatchObject({ label: "View update", run: "reopen" });
    useUpdater.getState().dismiss();
    expect(useUpdater.getState().status).toEqual({ kind: "idle" });
    expect(button()).toMatchObject({ label: "View update", run: "reopen" });
    useUpdater.getState().install();
    expect(useUpdater.getState().status).toEqual({ kind: "manual-available", info });
  });

  test("a release the host offers that is not newer by this comparison counts as up to date", async () => {
    answers = [offer("1.2")];
    await useUpdater.getState().check(true);
    expect(useUpdater.getState().status).toEqual({ kind: "uptodate" });
  });
});
