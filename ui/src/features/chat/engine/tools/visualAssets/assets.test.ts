import { describe, expect, it } from "vitest";

import { DesktopToolExecutor } from "../DesktopToolExecutor";
import { aspectBucket, curatedMatch, searchVisualAssets } from "./assets";
import { CURATED_ASSETS } from "./catalogue";

const noFetch = async () => {
  throw new Error("no network without keys");
};

describe("visual asset search", () => {
  it("answers 'food' without keys with 8 curated assets, Unsplash and Pixabay taking turns", async () => {
    const assets = await searchVisualAssets("food", {}, noFetch);
    expect(assets).toHaveLength(8);
    expect(assets.map((a) => a.provider)).toEqual(["unsplash", "pixabay", "unsplash", "pixabay", "unsplash", "pixabay", "unsplash", "pixabay"]);
    expect(assets.every((a) => a.category === "food")).toBe(true);
  });

  it("holds 74 curated assets, 52 of them from Unsplash, each id under its category", () => {
    expect(CURATED_ASSETS).toHaveLength(74);
    expect(CURATED_ASSETS.filter((a) => a.provider === "unsplash")).toHaveLength(52);
    expect(CURATED_ASSETS.every((a) => /^[a-z0-9-]+$/.test(a.id) && a.id.startsWith(`${a.category}-`))).toBe(true);
    expect(new Set(CURATED_ASSETS.map((a) => a.id)).size).toBe(74);
  });

  it("filters by category and provider, and drops assets that do not match", () => {
    expect(curatedMatch("", "medical", "all", 10).map((a) => a.category)).toEqual(["medical", "medical", "medical", "medical"]);
    expect(curatedMatch("food", undefined, "pixabay", 20).every((a) => a.provider === "pixabay")).toBe(true);
    expect(curatedMatch("zzzz", undefined, "all", 8)).toEqual([]);
  });

  it("takes live results first and fills up from the catalogue; a failing provider adds nothing", async () => {
    const fetchFn = async (url: string) => {
      if (url.startsWith("https://pixabay.com/api/"))
        return new Response(
          JSON.stringify({
            hits: [{ id: 7, tags: "red apple, fruit, food, kitchen", imageWidth: 3000, imageHeight: 1000, largeImageURL: "https://cdn.example/7.jpg" }],
          }),
        );
      return new Response("no", { status: 500 });
    };
    const assets = await searchVisualAssets("food", { pixabayKey: "k", unsplashKey: "u", limit: 3 }, fetchFn);
    expect(assets[0]).toMatchObject({ id: "pixabay-7", title: "Red apple Fruit Food", category: "live-search", aspectRatio: "21/9" });
    expect(assets.slice(1).map((a) => a.category)).toEqual(["food", "food"]);
  });

  it.each([
    [2100, 1000, "21/9"],
    [1600, 900, "16/9"],
    [1200, 1000, "4/3"],
    [1000, 1000, "1/1"],
    [800, 1000, "3/4"],
  ])("%d×%d falls in %s", (w, h, bucket) => {
    expect(aspectBucket(w, h)).toBe(bucket);
  });

  it("is what the agent's tool answers, without a workspace", async () => {
    const answer = await DesktopToolExecutor.execute({ tool: "search_assets", args: { q: "food", limit: 4 }, workspaceRoot: null });
    expect(answer.success).toBe(true);
    expect(answer.result).toMatchObject({ count: 4, provider: "all" });
  });
});
