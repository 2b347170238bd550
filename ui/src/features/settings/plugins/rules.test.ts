// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from "vitest";

import { LOCAL_KEYS } from "../../../platform/localState";
import { customPlugin, DEFAULT_PLUGINS, filterPlugins, loadPlugins, missingBuiltins, pluginId, savePlugins } from "./rules";

beforeEach(() => localStorage.clear());

describe("the plugin list", () => {
  test.each([["{not json"], ['{"id":"git"}'], ['[{"name":"no id"}]']])("an unreadable value %s gives the four defaults", (text) => {
    localStorage.setItem(LOCAL_KEYS.plugins, text);
    expect(loadPlugins().map((p) => p.id)).toEqual(["git", "github", "parallax", "browser-search"]);
  });

  test("a custom entry's id and texts; a blank name adds nothing", () => {
    expect(pluginId("Docker Tools!")).toBe("docker-tools-");
    expect(customPlugin("  Jira Link ", " ")).toEqual({
      id: "-jira-link-",
      name: "Jira Link",
      author: "You",
      description: "Custom plugin integration for Torvanel.",
      version: "1.0.0",
      enabled: true,
      isCustom: true,
    });
    expect(customPlugin("  ", "x")).toBeNull();
  });

  test("an uninstalled built-in is offered back, and the list survives a reload", () => {
    const list = [...loadPlugins().filter((p) => p.id !== "parallax"), customPlugin("Mine", "tools")!];
    savePlugins(list);
    const again = loadPlugins();
    expect(missingBuiltins(again).map((p) => p.id)).toEqual(["parallax"]);
    expect(filterPlugins(again, "installed", "").length).toBe(3);
    expect(filterPlugins(again, "yours", "").map((p) => p.name)).toEqual(["Mine"]);
    expect(filterPlugins(again, "installed", "TORVANEL").length).toBe(3);
    expect(filterPlugins(again, "installed", "cdp").map((p) => p.id)).toEqual(["browser-search"]);
    expect(DEFAULT_PLUGINS.every((p) => p.enabled && p.author === "Torvanel")).toBe(true);
  });
});
