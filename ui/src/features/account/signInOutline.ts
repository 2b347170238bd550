// The sign-in screen's outline: the document's inline script draws it (logo, the API key field
// and the buttons) before the page's scripts load, so a first start takes keys at its first
// paint. A first start draws it from the plan built into the document; a start after the
// sign-in screen was last shown draws it from the places and colours that screen measured.
// The field keeps what is typed and a button remembers it was pressed, until the screen's own
// controls take that over.
import { box, dropSkeleton, keepSkeletonPlan, SETTLED_MS, SKELETON_ID, type Box } from "../../platform/startSkeleton";

export type SignInAction = "google" | "github" | "skip" | "submit";

// Places are from the card's top-left corner: the card is centred in the window, so a window
// of another size keeps its layout.
type Placed = Box & { font: string; color: string };
export interface SignInPlan {
  kind: "signin";
  page: string;
  card: { w: number; h: number };
  logo: Placed & { text: string; accent: string };
  input: Placed & { padding: string; placeholder: string };
  buttons: Array<Placed & { label: string; action: SignInAction }>;
}

function placed(el: Element | null, card: DOMRect): Placed | null {
  const b = box(el);
  if (!el || !b) return null;
  const s = getComputedStyle(el);
  return { ...b, x: Math.round(b.x - card.left), y: Math.round(b.y - card.top), font: s.font, color: s.color };
}

// The plan of the sign-in screen as it is drawn now, or null when it is not shown whole.
export function measureSignIn(doc: Document = document): SignInPlan | null {
  const screen = doc.querySelector(".tv-signin");
  const cardEl = screen?.querySelector(".tv-signin-card");
  if (!screen || !cardEl) return null;
  const card = cardEl.getBoundingClientRect();
  const logoEl = cardEl.querySelector(".tv-signin-logo");
  const logo = placed(logoEl, card);
  const inputEl = cardEl.querySelector<HTMLInputElement>('input[aria-label="API key"]');
  const input = placed(inputEl, card);
  if (!logo || !logoEl || !input || !inputEl) return null;
  const buttons: SignInPlan["buttons"] = [];
  for (const el of cardEl.querySelectorAll<HTMLElement>("[data-signin-action]")) {
    const b = placed(el, card);
    if (!b) return null;
    buttons.push({ ...b, label: el.textContent?.trim() ?? "", action: el.dataset.signinAction as SignInAction });
  }
  const accent = logoEl.querySelector("span");
  return {
    kind: "signin",
    page: getComputedStyle(screen).backgroundColor,
    card: { w: Math.round(card.width), h: Math.round(card.height) },
    logo: { ...logo, text: logoEl.firstChild?.textContent ?? "", accent: accent ? getComputedStyle(accent).color : logo.color },
    input: { ...input, padding: getComputedStyle(inputEl).padding, placeholder: inputEl.placeholder },
    buttons,
  };
}

const outline = () => {
  const el = document.getElementById(SKELETON_ID);
  return el?.dataset.kind === "signin" ? el : null;
};

export interface SignInLeft {
  text: string;
  focused: boolean;
  action: SignInAction | null;
}

// What the outline holds now: the field's text, whether it has the focus, the last button
// pressed; null when no sign-in outline is drawn.
export function signInOutlineState(): SignInLeft | null {
  const el = outline();
  if (!el) return null;
  const input = el.querySelector("input");
  const action = el.dataset.pressed;
  return {
    text: input?.value ?? "",
    focused: !!input && document.activeElement === input,
    action: action === "google" || action === "github" || action === "skip" || action === "submit" ? action : null,
  };
}

// The screen's own controls take over: answers what the outline held, and removes it.
export function takeOverSignInOutline(): SignInLeft | null {
  const left = signInOutlineState();
  outline()?.remove();
  return left;
}

// The frame is shown instead of the sign-in screen (signed in already, or skipped).
export function dropSignInOutline(): void {
  outline()?.remove();
}

// Once the screen's layout has settled (its fonts arrive), the next start draws it from here.
export function keepSignInPlanWhenSettled(): () => void {
  dropSkeleton();
  const timer = setTimeout(() => keepSkeletonPlan(measureSignIn()), SETTLED_MS);
  return () => clearTimeout(timer);
}
