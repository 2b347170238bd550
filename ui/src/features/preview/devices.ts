// The device-size frames the pane draws the page in.

export type Viewport = "desktop" | "tablet" | "mobile";

export interface DeviceFrame {
  viewport: Viewport;
  // Null: the page fills the content area.
  width: number | null;
  maxHeight: number | null;
  heading: string | null;
  size: string | null;
}

export const DEVICE_FRAMES: Record<Viewport, DeviceFrame> = {
  desktop: { viewport: "desktop", width: null, maxHeight: null, heading: null, size: null },
  tablet: { viewport: "tablet", width: 768, maxHeight: 1024, heading: "Tablet", size: "768 × 1024" },
  mobile: { viewport: "mobile", width: 375, maxHeight: 812, heading: "Mobile", size: "375 × 812" },
};

// The page's size inside the frame for an area of the given size: a device never grows past
// its own size, and shrinks with an area smaller than it.
export function frameSize(viewport: Viewport, area: { width: number; height: number }): { width: number; height: number } {
  const f = DEVICE_FRAMES[viewport];
  return {
    width: f.width === null ? area.width : Math.min(f.width, area.width),
    height: f.maxHeight === null ? area.height : Math.min(f.maxHeight, area.height),
  };
}
