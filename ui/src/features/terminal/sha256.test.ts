import { createHash } from "node:crypto";
import { expect, test } from "vitest";

import { Sha256 } from "./sha256";

test("incremental SHA-256 matches the whole-input digest at every chunk size", () => {
  const data = new Uint8Array(10000).map((_, i) => (i * 31) & 255);
  for (const step of [1, 63, 64, 65, 1000, 10000]) {
    const h = new Sha256();
    for (let i = 0; i < data.length; i += step) h.update(data.subarray(i, i + step));
    expect(h.hex()).toBe(createHash("sha256").update(data).digest("hex"));
  }
  expect(new Sha256().hex()).toBe(createHash("sha256").digest("hex"));
});
