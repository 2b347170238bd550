export { MarkdownStack, MarkdownViewSwitch, RenderedMarkdownView, type MarkdownMode } from "./MarkdownViews";
