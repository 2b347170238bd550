// The agent's "search_visual_assets" tool: the tool's arguments as a stock-image search.
import { publicProxyFetch } from "../../models/proxyFetch";
import { searchVisualAssets, type AssetProvider } from "./assets";

const text = (v: unknown) => (typeof v === "string" ? v : "");
const PROVIDERS = new Set(["all", "unsplash", "pixabay", "pexels"]);

export async function visualAssetsTool(args: Record<string, unknown>): Promise<{ count: number; provider: string; assets: unknown[] }> {
  const query = [args.query, args.q, args.prompt].map(text).find((v) => v.trim()) ?? "";
  const provider = PROVIDERS.has(text(args.provider)) ? (text(args.provider) as AssetProvider | "all") : "all";
  const limit = typeof args.limit === "number" && args.limit > 0 ? args.limit : undefined;
  const assets = await searchVisualAssets(
    query,
    {
      category: text(args.category) || undefined,
      provider,
      limit,
      orientation: text(args.orientation) || undefined,
      pixabayKey: text(args.pixabayKey) || text(args.pixabay_key) || undefined,
      pexelsKey: text(args.pexelsKey) || text(args.pexels_key) || undefined,
      unsplashKey: text(args.unsplashKey) || text(args.unsplash_key) || undefined,
    },
    (url, init) => publicProxyFetch(url, init),
  );
  return { count: assets.length, provider, assets };
}
