// Settled Markdown is parsed once per text. The element tree the renderer builds from a text
// (Markdown → HTML tree → React elements with the given components) is kept for the texts drawn
// last, so a chunk that mounts again (a row scrolled back into view, a chat opened again, the
// same chunk in two replies) is drawn without parsing. Elements hold no state: every mount
// still runs its components, with the contexts in force where it mounts.
//
// The steps are the streaming renderer's own for a finished text: remark with the given
// plugins (which leave HTML in the source as text), the HTML tree (which never takes raw HTML),
// addresses through `urlTransform`, and the elements.
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import type { Element, Nodes, Root } from "hast";
import { urlAttributes } from "html-url-attributes";
import { Fragment, type ReactNode } from "react";
import { jsx, jsxs } from "react/jsx-runtime";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified, type PluggableList } from "unified";

import { recentCache } from "../recentCache";

export interface SettledTreeOptions {
  components: Partial<Components>;
  remarkPlugins: PluggableList;
  urlTransform: (url: string, key: string, node: Element) => string | null | undefined;
  // How many texts are kept, and how many characters of them at most.
  limit?: number;
  maxChars?: number;
}

export interface SettledTrees {
  tree(text: string): ReactNode;
  has(text: string): boolean;
  readonly size: number;
}

function addressesThrough(node: Nodes, transform: SettledTreeOptions["urlTransform"]): void {
  if (!("children" in node)) return;
  for (const child of node.children) {
    if (child.type === "element") {
      for (const key in urlAttributes) {
        if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(child.properties, key)) continue;
        const tags = urlAttributes[key];
        if (tags === null || tags.includes(child.tagName)) child.properties[key] = transform(String(child.properties[key] || ""), key, child) ?? undefined;
      }
    }
    addressesThrough(child, transform);
  }
}

export function settledTrees({ components, remarkPlugins, urlTransform, limit = 256, maxChars = 1 << 21 }: SettledTreeOptions): SettledTrees {
  const processor = unified().use(remarkParse).use(remarkPlugins).use(remarkRehype);
  const kept = recentCache<string, ReactNode>(limit, (text) => text.length, maxChars);
  const build = (text: string): ReactNode => {
    const tree = processor.runSync(processor.parse(text), text) as Root;
    addressesThrough(tree, urlTransform);
    return toJsxRuntime(tree, { Fragment, jsx, jsxs, components, ignoreInvalidStyle: true, passKeys: true, passNode: true });
  };
  return {
    tree(text) {
      let elements = kept.get(text);
      if (elements === undefined) kept.set(text, (elements = build(text)));
      return elements;
    },
    has: (text) => kept.has(text),
    get size() {
      return kept.size;
    },
  };
}
