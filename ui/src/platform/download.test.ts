import { expect, test } from "vitest";

import { dataUrlBlob } from "./download";

test.each([
  ["data:image/png;base64,iVBORw0KGgo=", "image/png", [137, 80, 78, 71, 13, 10, 26, 10]],
  ["data:image/png;base64,", "image/png", []],
  ["data:text/plain;base64,QUI=", "text/plain", [65, 66]],
  ["data:image/png,iVBORw0KGgo=", null, null],
  ["data:image/png;base64,iVBOR w0KGgo=", null, null],
  ["javascript:alert(1)", null, null],
  ["https://x/p.png", null, null],
])("%s", async (url, type, bytes) => {
  const blob = dataUrlBlob(url);
  if (type === null) return expect(blob).toBeNull();
  expect(blob?.type).toBe(type);
  expect([...new Uint8Array(await blob!.arrayBuffer())]).toEqual(bytes);
});
