// The stock-image search behind the agent's visual-asset tool: live provider searches for the
// providers the user gave a key for, filled up from the curated catalogue. It never fails:
// a missing key or a failing provider only means fewer live results.
import { CURATED_ASSETS, CURATED_CATEGORIES } from "./catalogue";

export type AssetProvider = "unsplash" | "pixabay" | "pexels";
export type AspectRatio = "21/9" | "16/9" | "4/3" | "3/4" | "1/1";

export interface VisualAsset {
  id: string;
  title: string;
  category: string;
  provider: AssetProvider;
  url: string;
  previewUrl?: string;
  alt: string;
  aspectRatio: AspectRatio;
  tags: string[];
  author: { name: string; username?: string; link: string };
}

export interface AssetSearchOptions {
  category?: string;
  provider?: AssetProvider | "all";
  limit?: number;
  orientation?: string;
  pixabayKey?: string;
  pexelsKey?: string;
  unsplashKey?: string;
}

type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

export function aspectBucket(width: number, height: number): AspectRatio {
  const r = width / height;
  if (r > 2) return "21/9";
  if (r > 1.4) return "16/9";
  if (r > 1.1) return "4/3";
  if (r < 0.9) return "3/4";
  return "1/1";
}

// The curated pictures that fit a query, best first; with every provider asked, Unsplash and
// Pixabay take turns so that one host does not fill the answer.
export function curatedMatch(query: string, category: string | undefined, provider: AssetProvider | "all", limit: number): VisualAsset[] {
  const known = category && (CURATED_CATEGORIES as readonly string[]).includes(category);
  let pool = known ? CURATED_ASSETS.filter((a) => a.category === category) : [...CURATED_ASSETS];
  if (provider !== "all") pool = pool.filter((a) => a.provider === provider);
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return pool.slice(0, limit);
  const scored = pool.map((asset) => ({ asset, score: words.reduce((sum, w) => sum + wordScore(asset, w), 0) })).filter((s) => s.score > 0);
  const byScore = (list: typeof scored) => [...list].sort((a, b) => b.score - a.score).map((s) => s.asset);
  const unsplash = byScore(scored.filter((s) => s.asset.provider === "unsplash"));
  const pixabay = byScore(scored.filter((s) => s.asset.provider === "pixabay"));
  if (provider !== "all" || unsplash.length === 0 || pixabay.length === 0) return byScore(scored).slice(0, limit);
  const out: VisualAsset[] = [];
  for (let i = 0; out.length < limit && (i < unsplash.length || i < pixabay.length); i += 1) {
    if (i < unsplash.length) out.push(unsplash[i]);
    if (out.length < limit && i < pixabay.length) out.push(pixabay[i]);
  }
  return out;
}

function wordScore(asset: VisualAsset, word: string): number {
  let score = 0;
  if (asset.category === word) score += 10;
  if (asset.tags.some((t) => t.toLowerCase() === word)) score += 5;
  if (asset.title.toLowerCase().includes(word)) score += 3;
  if (asset.alt.toLowerCase().includes(word)) score += 1;
  if (asset.provider === word) score += 4;
  return score;
}

const USER_AGENT = "Torvanel/2.0 (visual-assets-client)";
const remembered = new Map<string, VisualAsset[]>();

async function getJson(fetchFn: FetchFn, url: string, headers: Record<string, string>): Promise<unknown> {
  try {
    const response = await fetchFn(url, { headers });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  }
}

type Json = Record<string, unknown>;
const list = (v: unknown): Json[] => (Array.isArray(v) ? (v.filter((x) => x && typeof x === "object") as Json[]) : []);
const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown, fallback: number) => (typeof v === "number" && v > 0 ? v : fallback);
const capitalised = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

async function pixabay(fetchFn: FetchFn, key: string, query: string, count: number, orientation?: string): Promise<VisualAsset[]> {
  const params = new URLSearchParams({ key, q: query, image_type: "photo", safesearch: "true", per_page: String(Math.max(3, count)) });
  if (orientation) params.set("orientation", orientation === "portrait" ? "vertical" : "horizontal");
  const data = (await getJson(fetchFn, `https://pixabay.com/api/?${params}`, { "User-Agent": USER_AGENT })) as Json | null;
  return list(data?.hits)
    .slice(0, count)
    .map((h) => {
      const tags = str(h.tags)
        .split(",")
        .map((t) => t.trim())
        .filter(Boolean);
      const title = tags.length ? tags.slice(0, 3).map(capitalised).join(" ") : query;
      return {
        id: `pixabay-${String(h.id)}`,
        title,
        category: "live-search",
        provider: "pixabay" as const,
        url: str(h.largeImageURL) || str(h.webformatURL),
        previewUrl: str(h.previewURL) || undefined,
        alt: title,
        aspectRatio: aspectBucket(num(h.imageWidth, 1280), num(h.imageHeight, 800)),
        tags,
        author: { name: str(h.user) || "Pixabay Contributor", link: str(h.pageURL) || "https://pixabay.com" },
      };
    });
}

async function pexels(fetchFn: FetchFn, key: string, query: string, count: number, orientation?: string): Promise<VisualAsset[]> {
  const params = new URLSearchParams({ query, per_page: String(count) });
  if (orientation) params.set("orientation", orientation);
  const data = (await getJson(fetchFn, `https://api.pexels.com/v1/search?${params}`, { Authorization: key, "User-Agent": USER_AGENT })) as Json | null;
  return list(data?.photos).map((p) => {
    const src = (p.src ?? {}) as Json;
    const alt = str(p.alt) || query;
    return {
      id: `pexels-${String(p.id)}`,
      title: alt,
      category: "live-search",
      provider: "pexels" as const,
      url: str(src.large2x) || str(src.large) || str(src.original),
      previewUrl: str(src.small) || str(src.tiny) || undefined,
      alt,
      aspectRatio: aspectBucket(num(p.width, 1280), num(p.height, 800)),
      tags: [query],
      author: { name: str(p.photographer) || "Pexels Creator", link: str(p.photographer_url) || "https://www.pexels.com" },
    };
  });
}

async function unsplash(fetchFn: FetchFn, key: string, query: string, count: number, orientation?: string): Promise<VisualAsset[]> {
  const params = new URLSearchParams({ query, per_page: String(count) });
  if (orientation) params.set("orientation", orientation);
  const data = (await getJson(fetchFn, `https://api.unsplash.com/search/photos?${params}`, {
    Authorization: `Client-ID ${key}`,
    "Accept-Version": "v1",
  })) as Json | null;
  return list(data?.results).map((r) => {
    const urls = (r.urls ?? {}) as Json;
    const user = (r.user ?? {}) as Json;
    const links = (user.links ?? {}) as Json;
    const tags = list(r.tags)
      .map((t) => str(t.title))
      .filter(Boolean);
    const title = str(r.description) || str(r.alt_description) || query;
    return {
      id: `unsplash-${String(r.id)}`,
      title,
      category: "live-search",
      provider: "unsplash" as const,
      url: str(urls.regular) || str(urls.full),
      previewUrl: str(urls.small) || str(urls.thumb) || undefined,
      alt: str(r.alt_description) || title,
      aspectRatio: aspectBucket(num(r.width, 1200), num(r.height, 800)),
      tags: tags.length ? tags : [query],
      author: { name: str(user.name) || "Unsplash Photographer", username: str(user.username) || undefined, link: str(links.html) || "https://unsplash.com" },
    };
  });
}

export async function searchVisualAssets(query: string, options: AssetSearchOptions, fetchFn: FetchFn): Promise<VisualAsset[]> {
  const limit = options.limit && options.limit > 0 ? Math.floor(options.limit) : 8;
  const provider = options.provider ?? "all";
  const count = Math.min(limit, 30);
  const wants = (p: AssetProvider) => provider === "all" || provider === p;
  const none = Promise.resolve<VisualAsset[]>([]);
  const [a, b, c] = await Promise.all([
    wants("pixabay") && options.pixabayKey ? pixabay(fetchFn, options.pixabayKey, query, count, options.orientation) : none,
    wants("pexels") && options.pexelsKey ? pexels(fetchFn, options.pexelsKey, query, count, options.orientation) : none,
    wants("unsplash") && options.unsplashKey ? unsplash(fetchFn, options.unsplashKey, query, count, options.orientation) : none,
  ]);
  const live = [...a, ...b, ...c];
  if (live.length) remembered.set(query.trim().toLowerCase(), live);
  if (live.length >= limit) return live.slice(0, limit);
  const curatedProvider = provider === "pexels" ? "pexels" : provider;
  const fill = curatedMatch(query, options.category, curatedProvider as AssetProvider | "all", limit - live.length);
  return [...live, ...fill].slice(0, limit);
}
