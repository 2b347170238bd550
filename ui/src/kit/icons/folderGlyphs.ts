// Path data of the program's own folder glyphs and their badges, on a 24-unit grid.
import type { Badge } from "./iconTables";

export const closedFolder = [
  "M3 6.5A2.5 2.5 0 0 1 5.5 4h3.6c.66 0 1.3.26 1.77.73L12.3 6.2H18.5A2.5 2.5 0 0 1 21 8.7V9H3z",
  "M3 9h18v8.5a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5z",
];

export const openFolder =
  "M3 6.5A2.5 2.5 0 0 1 5.5 4h3.6c.66 0 1.3.26 1.77.73L12.3 6.2h6.2A2.5 2.5 0 0 1 21 8.7V10H7.4a2 2 0 0 0-1.86 1.27L3 17.8z M5.3 11.9A1.5 1.5 0 0 1 6.7 11h15a1 1 0 0 1 .93 1.37l-2.6 6.5A2 2 0 0 1 18.2 20H4.2a1 1 0 0 1-.93-1.37z";

// Line glyphs, drawn as strokes.
export const folderBadges: Record<Badge, string> = {
  code: "M4 4h16v16H4z M9 9l-3 3 3 3 M15 9l3 3-3 3",
  terminal: "M4 17l6-5-6-5 M12 19h8",
  document: "M6 2h8l4 4v16H6z M14 2v4h4 M9 13h6 M9 17h6",
  gear: "M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8z M12 2v3 M12 19v3 M2 12h3 M19 12h3 M4.9 4.9l2.1 2.1 M17 17l2.1 2.1 M4.9 19.1L7 17 M17 7l2.1-2.1",
  activity: "M2 12h4l3-8 6 16 3-8h4",
  box: "M12 2l9 5v10l-9 5-9-5V7z M3 7l9 5 9-5 M12 12v10",
  archive: "M3 4h18v5H3z M5 9v11h14V9 M10 13h4",
  image: "M3 3h18v18H3z M8.5 10a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3z M21 15l-5-5L5 21",
  brush:
    "M9.06 11.9l8.07-8.06a2.85 2.85 0 1 1 4.03 4.03l-8.06 8.08 M7.07 14.94c-1.66 0-3 1.35-3 3.02 0 1.33-2.5 1.52-2 2.02 1.08 1.1 2.49 2.02 4 2.02 2.2 0 4-1.8 4-4.04a3.01 3.01 0 0 0-3-3.02z",
  brackets: "M8 3H6a2 2 0 0 0-2 2v4a2 2 0 0 1-2 2 2 2 0 0 1 2 2v4a2 2 0 0 0 2 2h2 M16 3h2a2 2 0 0 1 2 2v4a2 2 0 0 0 2 2 2 2 0 0 0-2 2v4a2 2 0 0 1-2 2h-2",
  flash: "M13 2L3 14h9l-1 8 10-12h-9z",
  hierarchy: "M6 3v12 M18 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M18 9a9 9 0 0 1-9 9",
  monitor: "M2 3h20v14H2z M8 21h8 M12 17v4",
  data: "M12 2c5 0 9 1.34 9 3s-4 3-9 3-9-1.34-9-3 4-3 9-3z M21 12c0 1.66-4 3-9 3s-9-1.34-9-3 M3 5v14c0 1.66 4 3 9 3s9-1.34 9-3V5",
  shield: "M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z",
  globe: "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20z M2 12h20 M12 2a15.3 15.3 0 0 1 4 10 15.3 15.3 0 0 1-4 10 15.3 15.3 0 0 1-4-10 15.3 15.3 0 0 1 4-10z",
};
