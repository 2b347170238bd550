export interface IconData {
  body: string;
  width: number;
  height: number;
}
export function iconDataOf(ui: string, source: string): IconData;
export function readSources(text: string): [string, string][];
