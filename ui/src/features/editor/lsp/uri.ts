// File paths as document URIs and back. Every segment is percent-encoded except that ":" and
// "+" stay readable (drive letters, scoped package folders).
export function pathToUri(path: string): string {
  let p = path.replace(/\\/g, "/");
  if (!p.startsWith("/")) p = `/${p}`;
  const encoded = p
    .split("/")
    .map((segment) => encodeURIComponent(segment).replace(/%3A/gi, ":").replace(/%2B/gi, "+"))
    .join("/");
  return `file://${encoded}`;
}

export function uriToPath(uri: string): string {
  if (!uri.startsWith("file://")) return uri;
  let p: string;
  try {
    p = decodeURIComponent(uri.slice("file://".length));
  } catch {
    p = uri.slice("file://".length);
  }
  // "/C:/x" is a drive path.
  if (/^\/[A-Za-z]:/.test(p)) p = p.slice(1);
  return p;
}
