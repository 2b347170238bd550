export { MarkdownStack, MarkdownViewSwitch, RenderedMarkdownView, type MarkdownMode } from "./MarkdownViews";
export { useAgentBrowser, type AgentBrowserStore, type EngineMode } from "./agentBrowser";
export { PreviewPane } from "./PreviewPane";
export { suspension as previewSuspension } from "./useSuspension";
