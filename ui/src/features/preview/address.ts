// What the preview's address bar makes of typed text, and which addresses a frame may show.
// Loopback dev servers and a few players built for embedding load in a frame; every other
// site goes to the native web view, which has no frame restrictions to fight.

export const EMPTY_ADDRESS_WARNING = "Enter a URL or pick a port preset.";

export type AddressResult = { kind: "warning"; message: string } | { kind: "reload" } | { kind: "navigate"; url: string };

const SEARCH = "https://www.google.com/search";
const searchUrl = (q: string) => `${SEARCH}?q=${encodeURIComponent(q)}&igu=1`;

// Players and search pages that agree to be framed, from the links people paste.
const EMBEDS: readonly [RegExp, (m: RegExpMatchArray) => string][] = [
  [/^https?:\/\/(?:www\.|m\.)?youtube\.com\/watch\?(?:.*&)?v=([\w-]{6,})/i, (m) => `https://www.youtube.com/embed/${m[1]}`],
  [/^https?:\/\/(?:www\.)?youtube\.com\/shorts\/([\w-]{6,})/i, (m) => `https://www.youtube.com/embed/${m[1]}`],
  [/^https?:\/\/youtu\.be\/([\w-]{6,})/i, (m) => `https://www.youtube.com/embed/${m[1]}`],
  [/^https?:\/\/(?:www\.)?vimeo\.com\/(\d+)/i, (m) => `https://player.vimeo.com/video/${m[1]}`],
  [/^https?:\/\/codepen\.io\/([\w-]+)\/pen\/(\w+)/i, (m) => `https://codepen.io/${m[1]}/embed/${m[2]}`],
  [/^https?:\/\/(?:www\.)?loom\.com\/share\/(\w+)/i, (m) => `https://www.loom.com/embed/${m[1]}`],
];
const EMBED_FORMS: readonly RegExp[] = [
  /^https:\/\/www\.youtube\.com\/embed\//i,
  /^https:\/\/player\.vimeo\.com\/video\//i,
  /^https:\/\/codepen\.io\/[\w-]+\/embed\//i,
  /^https:\/\/www\.loom\.com\/embed\//i,
  /^https:\/\/www\.google\.com\/search\?.*\bigu=1\b/i,
];

function embedForm(url: string): string {
  if (/^https?:\/\/(?:www\.)?google\.com\/?$/i.test(url)) return `${SEARCH}?igu=1`;
  if (/^https?:\/\/(?:www\.)?google\.com\/search\?/i.test(url) && !/\bigu=1\b/.test(url)) return `${url}&igu=1`;
  for (const [pattern, make] of EMBEDS) {
    const m = url.match(pattern);
    if (m) return make(m);
  }
  return url;
}

const hostOf = (url: string): string | null => {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return null;
  }
};

const LOOPBACK = new Set(["localhost", "127.0.0.1", "0.0.0.0", "[::1]", "::1"]);
export function isLoopbackUrl(url: string): boolean {
  if (!/^https?:\/\//i.test(url)) return false;
  const host = hostOf(url);
  return !!host && (LOOPBACK.has(host) || host.endsWith(".localhost"));
}

// Shown in a frame rather than the native web view.
export const isEmbeddable = (url: string) => isLoopbackUrl(url) || EMBED_FORMS.some((p) => p.test(url));

const DOMAIN = /^[a-z0-9.-]+\.[a-z]{2,}(?::\d+)?(?:[/?#]\S*)?$/i;

// The address typed text leads to, before the embedding rewrite.
function expand(text: string): string {
  if (/^https?:\/\//i.test(text)) return text;
  if (/^localhost(?![\w.-])/i.test(text) || /^\d{1,3}(?:\.\d{1,3}){3}(?![\d.])/.test(text)) return `http://${text}`;
  if (!/\s/.test(text) && DOMAIN.test(text)) return `https://${text}`;
  return searchUrl(text);
}

export function normaliseAddress(input: string, currentUrl: string): AddressResult {
  const text = input.trim();
  if (!text) return { kind: "warning", message: EMPTY_ADDRESS_WARNING };
  const url = embedForm(expand(text));
  return url === currentUrl ? { kind: "reload" } : { kind: "navigate", url };
}
