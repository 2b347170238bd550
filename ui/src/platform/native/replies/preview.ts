// The shapes of the preview pane's page fetches.
import * as z from "zod/mini";

// A page's HTML, with a base element for its URL.
export const html = z.string();
// The URL a stored snapshot is shown under: "torvanel-preview://<id>/".
export const snapshotUrl = z.string();
