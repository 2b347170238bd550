// A remark step that turns raw HTML in the source into plain text, so `<script>` or
// `<img onerror>` in a reply or a file reads as what it is and never becomes an element.
import type { Nodes, Parent, Root } from "mdast";

const FLOW_PARENTS = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);

function walk(node: Parent): void {
  node.children = node.children.map((child) => {
    if (child.type === "html") {
      const text = { type: "text", value: child.value } as const;
      return (FLOW_PARENTS.has(node.type) ? { type: "paragraph", children: [text] } : text) as Nodes as typeof child;
    }
    if ("children" in child) walk(child as Parent);
    return child;
  }) as typeof node.children;
}

export function htmlAsText() {
  return (tree: Root) => walk(tree);
}
