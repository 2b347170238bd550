// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from "vitest";

import { LOCAL_KEYS } from "../../platform/localState";
import { initialCanvas, useAgenticCanvasStore } from "./canvasStore";

const s = () => useAgenticCanvasStore.getState();

beforeEach(() => {
  localStorage.clear();
  useAgenticCanvasStore.setState({ ...initialCanvas(), hasEverHadPreview: false, lastReadyTimestamp: 0 });
});

describe("the agentic canvas", () => {
  test("starts from what was saved, with a dev server's usual address and an unknown viewport as desktop", () => {
    expect(initialCanvas()).toEqual({ canvasMode: "chat", previewUrl: "http://localhost:5173", viewport: "desktop" });
    localStorage.setItem(LOCAL_KEYS.canvasMode, "preview");
    localStorage.setItem(LOCAL_KEYS.companionPreviewUrl, "http://localhost:3000");
    localStorage.setItem(LOCAL_KEYS.canvasViewport, "watch");
    expect(initialCanvas()).toEqual({ canvasMode: "preview", previewUrl: "http://localhost:3000", viewport: "desktop" });
    localStorage.setItem(LOCAL_KEYS.canvasViewport, "mobile");
    expect(initialCanvas().viewport).toBe("mobile");
  });

  test("a blank address changes nothing; a real one is kept trimmed and saved", () => {
    s().setPreviewUrl("   ");
    expect([s().previewUrl, s().hasEverHadPreview, localStorage.getItem(LOCAL_KEYS.companionPreviewUrl)]).toEqual(["http://localhost:5173", false, null]);
    s().setPreviewUrl(" http://localhost:4000 ");
    expect([s().previewUrl, s().hasEverHadPreview, localStorage.getItem(LOCAL_KEYS.companionPreviewUrl)]).toEqual([
      "http://localhost:4000",
      true,
      "http://localhost:4000",
    ]);
  });

  test("a ready preview with no address keeps the one it had and shows the preview", () => {
    s().setPreviewUrl("http://localhost:4000");
    s().notifyPreviewReady();
    expect(s()).toMatchObject({ previewUrl: "http://localhost:4000", canvasMode: "preview", hasEverHadPreview: true });
    expect(s().lastReadyTimestamp).toBeGreaterThan(0);
    s().notifyPreviewReady("  http://localhost:8080/ ");
    expect([s().previewUrl, localStorage.getItem(LOCAL_KEYS.canvasMode)]).toEqual(["http://localhost:8080/", "preview"]);
  });
});
