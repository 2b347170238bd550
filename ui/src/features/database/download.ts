// Saves a text as a file through the page's download.
import { downloadBlob } from "../../platform/download";

export function downloadText(fileName: string, text: string, type: string): void {
  downloadBlob(fileName, new Blob([text], { type }));
}
