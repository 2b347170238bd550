import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";

import { BG_IMAGES_DB } from "../../platform/localState";
import { readBackgroundImage } from "./BackgroundLayer";

function put(id: string, blob: Blob): Promise<void> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open(BG_IMAGES_DB.name, BG_IMAGES_DB.version);
    open.onupgradeneeded = () => open.result.createObjectStore(BG_IMAGES_DB.store);
    open.onsuccess = () => {
      const tx = open.result.transaction(BG_IMAGES_DB.store, "readwrite");
      tx.objectStore(BG_IMAGES_DB.store).put(blob, id);
      tx.oncomplete = () => (open.result.close(), resolve());
      tx.onerror = () => reject(tx.error);
    };
  });
}

describe("the legacy background image store", () => {
  it("reads blobs by id over one connection, null for a missing id, and reopens after the browser closes it", async () => {
    await put("sunset", new Blob(["png"], { type: "image/png" }));
    const blob = await readBackgroundImage("sunset");
    expect(blob?.type).toBe("image/png");
    expect(await readBackgroundImage("missing")).toBeNull();

    // A newer version elsewhere makes the browser close this connection; the next read opens again.
    await new Promise<void>((resolve) => {
      const upgrade = indexedDB.open(BG_IMAGES_DB.name, BG_IMAGES_DB.version + 1);
      upgrade.onsuccess = () => {
        upgrade.result.close();
        resolve();
      };
    });
    await new Promise<void>((resolve) => {
      const del = indexedDB.deleteDatabase(BG_IMAGES_DB.name);
      del.onsuccess = () => resolve();
    });
    await put("again", new Blob(["gif"], { type: "image/gif" }));
    expect((await readBackgroundImage("again"))?.type).toBe("image/gif");
  });
});
