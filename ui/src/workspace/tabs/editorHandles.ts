// The open editors' handles by tab id, for the frame's search box, its save command and
// "go to line" from links and search hits. A line asked for before the editor is ready waits
// here and is applied when its handle registers.
export interface EditorHandle {
  setQuery(text: string): void;
  findNext(): void;
  findPrevious(): void;
  clearQuery(): void;
  openSearch(): void;
  focus(): void;
  getSelection(): string | null;
  getPath(): string;
  reload(): Promise<boolean>;
  save(): Promise<boolean>;
  gotoLine(line: number): void;
  undo(): void;
  redo(): void;
  triggerAiComplete(): void;
  triggerCodeComplete(): void;
  formatDocument(): Promise<void>;
}

const handles = new Map<number, EditorHandle>();
const pendingLines = new Map<number, number>();

export function registerEditorHandle(tabId: number, handle: EditorHandle | null): void {
  if (!handle) {
    handles.delete(tabId);
    return;
  }
  handles.set(tabId, handle);
  const line = pendingLines.get(tabId);
  if (line !== undefined) {
    pendingLines.delete(tabId);
    handle.gotoLine(line);
  }
}

export const editorHandle = (tabId: number | null | undefined): EditorHandle | null => (tabId == null ? null : (handles.get(tabId) ?? null));

export const editorHandles = (): ReadonlyMap<number, EditorHandle> => handles;

export function gotoLineInTab(tabId: number, line: number): void {
  const handle = handles.get(tabId);
  if (handle) handle.gotoLine(line);
  else pendingLines.set(tabId, line);
}
