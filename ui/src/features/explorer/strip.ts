// The explorer strip's width beside editor and Markdown tabs and the `files` panel.
export const EXPLORER_STRIP_WIDTH = 184;
