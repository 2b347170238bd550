// Small helpers shared by every part of the page: one FNV-1a hash and one random id
// generator, so hashes and ids agree wherever they are compared.

// FNV-1a, 32 bits, over the UTF-16 code units of `text` (not its UTF-8 bytes).
export function fnv1a32(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}

// A short random id in base 36 ("k3j9x2q1"), optionally after a prefix ("s-k3j9x2q1").
export function randomBase36(prefix = ""): string {
  return prefix + Math.random().toString(36).slice(2, 10).padEnd(8, "0");
}

// A random UUID; the web view provides one in secure contexts, tests and plain pages may not.
export function randomUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === "function") c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The revision of a file text: "fnv1a:<hash in hex>:<length in code units>". Two texts with
// the same revision are taken to be the same text.
export function contentRevision(text: string): string {
  return `fnv1a:${fnv1a32(text).toString(16)}:${text.length}`;
}
