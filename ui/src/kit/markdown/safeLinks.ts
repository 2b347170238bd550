// What a link in rendered Markdown may do. Model replies and repository files are untrusted:
// only http, https and mailto reach the opener, a workspace path opens in the editor, and
// anything else (javascript:, data:, file:, custom schemes) is not followed.
import { isAbsolutePath } from "../actions/fileRefs";

export type LinkTarget = { kind: "external"; url: string } | { kind: "file"; path: string } | { kind: "none" };

const SCHEME = /^([a-zA-Z][a-zA-Z0-9+.-]*):/;

export function linkTarget(href: string | null | undefined): LinkTarget {
  const raw = (href ?? "").trim();
  if (!raw || raw.startsWith("#")) return { kind: "none" };
  // Control characters and white space inside a scheme are how "java\tscript:" slips past.
  // eslint-disable-next-line no-control-regex
  if (/[\x00-\x1f\x7f]/.test(raw)) return { kind: "none" };
  const scheme = SCHEME.exec(raw)?.[1]?.toLowerCase();
  if (scheme === undefined || (scheme.length === 1 && isAbsolutePath(raw))) {
    if (raw.startsWith("//")) return { kind: "none" };
    // A relative or absolute path of the workspace, without a query or fragment.
    const path = decodeSafely(raw.replace(/[?#].*$/, ""));
    return path ? { kind: "file", path } : { kind: "none" };
  }
  if (scheme !== "http" && scheme !== "https" && scheme !== "mailto") return { kind: "none" };
  try {
    const url = new URL(raw);
    return { kind: "external", url: url.href };
  } catch {
    return { kind: "none" };
  }
}

function decodeSafely(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// The renderer's URL filter: what it keeps is only ever shown, never followed by the browser.
export function safeUrl(url: string): string {
  return linkTarget(url).kind === "none" ? "" : url;
}
