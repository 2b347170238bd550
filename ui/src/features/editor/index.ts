export { EditorPane, type EditorPaneProps } from "./EditorPane";
