// Inside the page's CSS zoom an element's box is answered in the units of the zoom above it; the
// window, the pointer and anything mounted at the top of the page are in unzoomed pixels. This is
// the factor between the two.
export function zoomAbove(el: Element | null): number {
  let zoom = 1;
  for (let n = el?.parentElement ?? null; n; n = n.parentElement) zoom *= Number(getComputedStyle(n).zoom) || 1;
  return zoom;
}
