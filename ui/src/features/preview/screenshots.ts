// What the pane does with a picture of the page: the name it is saved under and the image
// attachment it becomes in the composer (which only shows it; the user decides to send).
import { dataUrlBlob, downloadBlob } from "../../platform/download";

export const screenshotFileName = (ms: number) => `torvanel-screenshot-${ms}.png`;

export interface ImageAttachment {
  id: string;
  name: string;
  kind: "image";
  mediaType: "image/png";
  size: number;
  url: string;
}

export const screenshotAttachment = (dataUrl: string, ms: number): ImageAttachment => ({
  id: `page-shot-${ms}`,
  name: screenshotFileName(ms),
  kind: "image",
  mediaType: "image/png",
  size: dataUrl.length,
  url: dataUrl,
});

export function saveScreenshot(dataUrl: string, ms: number): string | null {
  const blob = dataUrlBlob(dataUrl);
  if (!blob) return null;
  const name = screenshotFileName(ms);
  downloadBlob(name, blob);
  return name;
}
