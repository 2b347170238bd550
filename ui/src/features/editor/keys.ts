// The editor's own keys beyond CodeMirror's defaults, in CodeMirror's notation and as the
// context menu writes them. Format Selection takes Ctrl+Alt with Format Document's keys, since
// the frame keeps Ctrl+F and so no Ctrl+K chord reaches the editor.
export const SELECTION_KEYS = { expand: "Shift+Alt+Right", shrink: "Shift+Alt+Left" } as const;
export const FORMAT_SELECTION_KEYS = "Ctrl+Shift+Alt+F";

export const EDITOR_KEYS = {
  expand: "Shift-Alt-ArrowRight",
  shrink: "Shift-Alt-ArrowLeft",
  formatSelection: "Mod-Shift-Alt-f",
} as const;
