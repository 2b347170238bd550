// @vitest-environment happy-dom
import { beforeEach, describe, expect, test, vi } from "vitest";

import { DEVICE_PERMISSIONS_KEY, useDevicePermissions } from "./devicePermissions";
import { NOT_LOOPBACK, planStart, type Readiness } from "./providers";
import { recommendedIds } from "./recommend";
import { transcribeWhisperCpp } from "./transcribe";
import { encodeWav, recordingType, uploadName } from "./wav";

const audio = (rate: number, channels: number[][]) => ({
  sampleRate: rate,
  numberOfChannels: channels.length,
  length: channels[0].length,
  getChannelData: (c: number) => Float32Array.from(channels[c]),
});

describe("WAV writer", () => {
  test("stereo becomes mono 16-bit at the same rate, with the exact header", () => {
    const wav = encodeWav(
      audio(22050, [
        [-1, 1, 0.5, 2],
        [-1, 1, -0.5, 2],
      ]),
    );
    const header = [...wav.subarray(0, 44)];
    const le32 = (n: number) => [n & 255, (n >> 8) & 255, (n >> 16) & 255, (n >>> 24) & 255];
    const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
    expect(header).toEqual([
      ...ascii("RIFF"),
      ...le32(36 + 8),
      ...ascii("WAVE"),
      ...ascii("fmt "),
      ...le32(16),
      1,
      0,
      1,
      0,
      ...le32(22050),
      ...le32(44100),
      2,
      0,
      16,
      0,
      ...ascii("data"),
      ...le32(8),
    ]);
    const view = new DataView(wav.buffer, 44);
    expect([0, 1, 2, 3].map((i) => view.getInt16(i * 2, true))).toEqual([-32768, 32767, 0, 32767]); // averaged, clamped
  });
  test("the first recorder type that works, and the upload name", () => {
    expect(recordingType((t) => t === "audio/ogg;codecs=opus" || t === "audio/mp4")).toBe("audio/ogg;codecs=opus");
    expect(recordingType(() => false)).toBeUndefined();
    expect(["audio/mp4", "audio/x-m4a", "audio/ogg", "audio/wav", "", "audio/webm"].map(uploadName)).toEqual([
      "audio.mp4",
      "audio.mp4",
      "audio.ogg",
      "audio.wav",
      "audio.webm",
      "audio.webm",
    ]);
  });
});

test.each([
  [4, 4, ["whisper-tiny", "moonshine-tiny", "whisper-base"]],
  [16, 8, ["whisper-large-v3-turbo", "parakeet-tdt-0.6b-v2", "whisper-small"]],
  [8, 6, ["whisper-small", "parakeet-tdt-0.6b-v2", "moonshine-base"]],
])("a machine with %s GB and %s cores is recommended %j", (gb, cores, ids) => {
  expect(recommendedIds(gb, cores)).toEqual(ids);
});

describe("whisper.cpp address", () => {
  const wav = async () => new Uint8Array([1, 2]);
  test.each([
    "http://192.168.1.2:8080",
    "http://u:p@127.0.0.1",
    "http://127.0.0.1:8080/?x=1",
    "http://127.0.0.1:8080#f",
    "ftp://127.0.0.1",
    "http://127.0.0.1.evil.test",
  ])("%s is refused before any request", async (base) => {
    const spy = vi.fn(() => {
      throw new Error("fetch must not be called");
    });
    await expect(transcribeWhisperCpp(wav, base, spy)).rejects.toThrow(NOT_LOOPBACK);
    expect(spy).not.toHaveBeenCalled();
  });
  test("127.0.0.2 is accepted: audio.wav and response_format text go to /inference without following redirects", async () => {
    const seen: unknown[] = [];
    const spy = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
      const text = new TextDecoder().decode(init!.body as Uint8Array);
      const type = (init!.headers as Record<string, string>)["Content-Type"];
      seen.push(String(url), init!.redirect, type.startsWith("multipart/form-data; boundary="));
      seen.push(/name="response_format"\r\n\r\ntext\r\n/.test(text), /name="file"; filename="audio.wav"/.test(text));
      return new Response(" hello there \n");
    });
    expect(await transcribeWhisperCpp(wav, "http://127.0.0.2:8080/", spy)).toBe("hello there");
    expect(seen).toEqual(["http://127.0.0.2:8080/inference", "manual", true, true, true]);
  });
  test("an HTTP error and an unreachable server", async () => {
    await expect(transcribeWhisperCpp(wav, "http://localhost:1", async () => new Response("nope", { status: 302 }))).rejects.toThrow(
      "STT request failed (302): nope",
    );
    await expect(
      transcribeWhisperCpp(wav, "http://[::1]:1", async () => {
        throw new TypeError("refused");
      }),
    ).rejects.toThrow("Whisper.cpp: Could not reach the server. Check that it is running and its URL is correct.");
  });
});

describe("start path", () => {
  const r = (over: Partial<Readiness>): Readiness => ({ provider: "groq", signedIn: false, keys: {}, localModelDownloaded: false, ...over });
  test.each([
    [r({}), { record: true, browser: true }, { path: "browser" }],
    [
      r({}),
      { record: true, browser: false },
      { path: "error", message: "Voice input requires a Groq API key, or select another provider in Settings → Voice & Speech." },
    ],
    [r({ keys: { groq: "k" } }), { record: true, browser: false }, { path: "record" }],
    [r({ provider: "whispercpp" }), { record: false, browser: false }, { path: "error", message: "Voice input is not supported in this environment." }],
    [r({ provider: "whispercpp" }), { record: false, browser: true }, { path: "error", message: "Audio recording is not supported in this environment." }],
    [r({ provider: "local" }), { record: true, browser: false }, { path: "error", message: expect.stringContaining("Downloaded local models cannot run") }],
    [r({ provider: "local", localModelDownloaded: true }), { record: true, browser: false }, { path: "record" }],
  ])("%j with %j", (readiness, can, plan) => {
    expect(planStart(readiness, can)).toEqual(plan);
  });
});

describe("device permissions", () => {
  beforeEach(() => {
    localStorage.removeItem(DEVICE_PERMISSIONS_KEY);
    useDevicePermissions.setState({
      states: { microphone: "prompt", camera: "prompt", notifications: "prompt", clipboard: "prompt" },
      request: null,
      blocked: null,
    });
  });
  const stored = () => JSON.parse(localStorage.getItem(DEVICE_PERMISSIONS_KEY) ?? "{}");

  test("Remember my decision stores granted or denied; later requests answer at once", async () => {
    const s = useDevicePermissions.getState;
    const asked = s().requestPermission("microphone");
    expect(s().request?.title).toBe("Use your microphone");
    s().respondToPrompt(true);
    expect(await asked).toBe(true);
    expect(stored().microphone).toBe("granted");
    expect(await s().requestPermission("microphone")).toBe(true);

    const camera = s().requestPermission("camera");
    s().respondToPrompt(false);
    expect([await camera, stored().camera]).toEqual([false, "denied"]);
    expect(await s().requestPermission("camera")).toBe(false);
    expect(s().blocked?.title).toBe("Use your camera (Blocked)");
  });
  test("Reset & Try Again returns to prompt; not remembering and dismissing store nothing", async () => {
    const s = useDevicePermissions.getState;
    const first = s().requestPermission("clipboard");
    s().respondToPrompt(false, false);
    expect([await first, stored().clipboard]).toEqual([false, undefined]);
    const second = s().requestPermission("clipboard");
    const third = s().requestPermission("clipboard"); // answers the earlier one with false
    expect(await second).toBe(false);
    s().dismissPrompt();
    expect(await third).toBe(false);
    const denied = s().requestPermission("notifications");
    s().respondToPrompt(false);
    await denied;
    s().resetPermission("notifications");
    expect([s().states.notifications, stored().notifications, s().blocked]).toEqual(["prompt", "prompt", null]);
  });
});
