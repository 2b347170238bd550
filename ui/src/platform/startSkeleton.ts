// The document draws the frame's outline (title bar, left column, chat column and a composer
// that takes keys) from its own inline script, before the page's scripts have loaded, so a
// relaunch can be typed into at the document's first paint. The outline is drawn from the
// places and colours the last shown chat composer measured here. The sign-in screen keeps a plan
// of its own kind (features/account/signInOutline.ts), and a first start draws the one built
// into the document; with none kept the document draws only its background.
// Read by the inline script of index.html.
export const START_SKELETON_KEY = "torvanel.startSkeleton";
export const SKELETON_ID = "tv-start-skeleton";

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
  bg: string;
  // The border of each side, top first, as `border-top` and the others take it.
  borders: [string, string, string, string];
  radius: string;
}

// Positions are kept from the window's right and bottom edges too, so a window of another size
// still gets its composer at the bottom of its chat column.
// Places are in the units of the frame's zoomed content, which the outline is drawn at too.
export interface SkeletonPlan {
  zoom: number;
  vw: number;
  vh: number;
  page: string;
  title: Box;
  side: Box | null;
  composer: Box;
  input: Box & { font: string; color: string; padding: string; placeholder: string };
}

export function box(el: Element | null): Box | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return null;
  const s = getComputedStyle(el);
  return {
    x: Math.round(r.left),
    y: Math.round(r.top),
    w: Math.round(r.width),
    h: Math.round(r.height),
    bg: s.backgroundColor,
    borders: (["Top", "Right", "Bottom", "Left"] as const).map((side) => {
      const of = (what: "Width" | "Style" | "Color") => s.getPropertyValue(`border-${side.toLowerCase()}-${what.toLowerCase()}`);
      return `${of("Width")} ${of("Style")} ${of("Color")}`;
    }) as Box["borders"],
    radius: s.borderTopLeftRadius,
  };
}

// The plan of the window as it is drawn now, or null when it shows no chat composer.
export function measureSkeleton(doc: Document = document): SkeletonPlan | null {
  const input = doc.querySelector<HTMLTextAreaElement>("textarea[data-composer-input]");
  const inputBox = box(input);
  const composer = box(input?.closest("[data-composer]") ?? null);
  const title = box(doc.querySelector(".titlebar"));
  if (!input || !inputBox || !composer || !title) return null;
  const s = getComputedStyle(input);
  const root = doc.getElementById("root");
  const zoom = Number.parseFloat(getComputedStyle(doc.documentElement).getPropertyValue("--app-zoom")) || 1;
  return {
    zoom,
    vw: doc.documentElement.clientWidth / zoom,
    vh: doc.documentElement.clientHeight / zoom,
    page: (root && getComputedStyle(root).backgroundColor) || getComputedStyle(doc.body).backgroundColor,
    title,
    side: box(doc.querySelector(".tv-surface-sidebar[data-sidebar-open]")),
    composer,
    input: { ...inputBox, font: s.font, color: s.color, padding: s.padding, placeholder: input.placeholder },
  };
}

// A chat's plan, or another view's plan that names its `kind`.
export function keepSkeletonPlan(plan: SkeletonPlan | { kind: string } | null): void {
  try {
    if (plan) localStorage.setItem(START_SKELETON_KEY, JSON.stringify(plan));
    else localStorage.removeItem(START_SKELETON_KEY);
  } catch {
    // storage off: the next start draws only its background
  }
}

// How long a view's layout takes to settle before its plan is measured (the left column opens
// with a transition, the fonts arrive).
export const SETTLED_MS = 1500;

// Once per page life, when the first composer's layout has settled.
let kept = false;
export function keepFirstSkeletonPlan(): void {
  if (kept) return;
  kept = true;
  setTimeout(() => keepSkeletonPlan(measureSkeleton()), SETTLED_MS);
}

const skeleton = () => document.getElementById(SKELETON_ID);

let leftText: string | null = null;

// What was typed into the document's composer, for the first composer the page mounts: its box
// while the outline is drawn (it may hold the focus), else the text the outline left behind.
export function skeletonDraft(): { text: string; box: HTMLTextAreaElement | null } | null {
  const input = skeleton()?.querySelector("textarea");
  if (input) return { text: input.value, box: input };
  const text = leftText;
  leftText = null;
  return text ? { text, box: null } : null;
}

export function dropSkeleton(): void {
  skeleton()?.remove();
}

// The outline stays in front of the page until a composer takes its text over; a page that
// draws no composer soon after its first frame (another view was restored) keeps the text for
// the first composer that comes and drops the outline.
const NO_COMPOSER_MS = 1000;
export function dropSkeletonUnlessComposerComes(): void {
  const el = skeleton();
  // The sign-in screen's outline waits for that screen, or for the frame, to take its place.
  if (!el || el.dataset.kind === "signin") return;
  if (!el.querySelector("textarea")) return el.remove();
  setTimeout(() => {
    const input = skeleton()?.querySelector("textarea");
    if (input?.value) leftText = input.value;
    dropSkeleton();
  }, NO_COMPOSER_MS);
}

// The page's style sheets load without holding back the document's first paint; they apply
// once the page's own script runs, before it draws anything.
export function applyLateSheets(doc: Document = document): void {
  for (const link of doc.querySelectorAll<HTMLLinkElement>("link[data-late-sheet]")) link.media = "all";
}
