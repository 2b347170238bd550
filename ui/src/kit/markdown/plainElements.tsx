// The common elements of a finished reply (paragraphs, headings, lists, quotes, table parts) as
// plain functions that draw what the streaming renderer's own elements draw (the same tags,
// classes and data-streamdown slots), without merging class names and comparing props for
// every element as those do: a row of Markdown that mounts costs its elements, little more.
import { Fragment, isValidElement, type ElementType, type ReactElement, type ReactNode } from "react";
import { jsx } from "react/jsx-runtime";
import { twMerge } from "tailwind-merge";

type Props = { children?: ReactNode; className?: string; node?: unknown } & Record<string, unknown>;

// Classes the text brings (a task list's, the footnote label's) are merged as those do.
const withClasses = (classes: string, className: string | undefined) => (className ? twMerge(classes, className) : classes);

function plain(tag: ElementType, classes: string, slot: string) {
  return function Plain({ children, className, node: _node, ...rest }: Props) {
    return jsx(tag, { className: withClasses(classes, className), "data-streamdown": slot, ...rest, children });
  };
}

const nodeTag = (child: ReactElement) => (child.props as { node?: { tagName?: string } }).node?.tagName;

// A paragraph that holds only an image draws the image alone.
function Paragraph({ children, node: _node, ...rest }: Props) {
  const shown = (Array.isArray(children) ? children : [children]).filter((c) => c != null && c !== "");
  if (shown.length === 1 && isValidElement(shown[0]) && nodeTag(shown[0]) === "img") return jsx(Fragment, { children });
  return jsx("p", { ...rest, children });
}

// A list item that holds one paragraph draws the paragraph's content in the item.
function ListItem({ children, className, node: _node, ...rest }: Props) {
  const shown = Array.isArray(children) ? children.filter((c) => c !== "\n" && c !== "") : [children];
  const only = shown.length === 1 && isValidElement(shown[0]) && shown[0].type === Paragraph ? (shown[0].props as Props).children : children;
  return jsx("li", { className: withClasses("py-1 [&>p]:inline", className), "data-streamdown": "list-item", ...rest, children: only });
}

export const plainElements = {
  p: Paragraph,
  li: ListItem,
  ol: plain("ol", "list-inside list-decimal whitespace-normal [li_&]:ps-6", "ordered-list"),
  ul: plain("ul", "list-inside list-disc whitespace-normal [li_&]:ps-6", "unordered-list"),
  hr: plain("hr", "my-6 border-border", "horizontal-rule"),
  strong: plain("span", "font-semibold", "strong"),
  h1: plain("h1", "mt-6 mb-2 font-semibold text-3xl", "heading-1"),
  h2: plain("h2", "mt-6 mb-2 font-semibold text-2xl", "heading-2"),
  h3: plain("h3", "mt-6 mb-2 font-semibold text-xl", "heading-3"),
  h4: plain("h4", "mt-6 mb-2 font-semibold text-lg", "heading-4"),
  h5: plain("h5", "mt-6 mb-2 font-semibold text-base", "heading-5"),
  h6: plain("h6", "mt-6 mb-2 font-semibold text-sm", "heading-6"),
  thead: plain("thead", "bg-muted/80", "table-header"),
  tbody: plain("tbody", "divide-y divide-border", "table-body"),
  tr: plain("tr", "border-border", "table-row"),
  th: plain("th", "whitespace-nowrap px-4 py-2 text-start font-semibold text-sm", "table-header-cell"),
  td: plain("td", "px-4 py-2 text-sm", "table-cell"),
  blockquote: plain("blockquote", "my-4 border-muted-foreground/30 border-s-4 ps-4 text-muted-foreground italic", "blockquote"),
};
