// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from "vitest";

import { selectorOf, xpathOf } from "./inspectorDom";

beforeEach(() => {
  document.body.innerHTML = `
    <main id="main"><section><p>one</p><p class="torvanel-hover 2col lead x y z">two</p><p>three</p></section></main>
    <div><ul><li>a</li><li><span><em><b><i>deep</i></b></em></span></li></ul></div>
    <article><h2 class="">solo</h2></article>`;
});
const at = (q: string) => document.querySelector(q)!;

describe("naming an element in the page", () => {
  test.each([
    ["#main", "#main", '//*[@id="main"]'],
    ["p:nth-of-type(1)", "#main > section > p:nth-of-type(1)", "/html/body/main/section/p[1]"],
    // Skipped classes: ours and those starting with a digit; at most three kept.
    ["p.lead", "#main > section > p.lead.x.y", "/html/body/main/section/p[2]"],
    ["h2", "html > body > article > h2", "/html/body/article/h2"],
    // Five levels at most, counted from the element upwards.
    ["i", "li:nth-of-type(2) > span > em > b > i", "/html/body/div/ul/li[2]/span/em/b/i"],
  ])("%s", (q, selector, xpath) => {
    expect(selectorOf(at(q))).toBe(selector);
    expect(xpathOf(at(q))).toBe(xpath);
    // What the selector names is the element itself.
    expect(document.querySelector(selectorOf(at(q)))).toBe(at(q));
  });

  test("an id that is not a plain name is escaped", () => {
    at("h2").id = "a:b";
    expect(selectorOf(at("h2"))).toBe("#a\\:b");
    expect(xpathOf(at("h2"))).toBe('//*[@id="a:b"]');
  });
});
