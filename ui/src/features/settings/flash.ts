// Bringing a searched row into view: centred, smoothly, and a fading tint so the eye finds it.
export const FLASH_FROM = "rgba(139,92,246,0.22)";
export const FLASH_MS = 1500;

export function flashRow(rowKey: string, root: ParentNode = document): boolean {
  const el = root.querySelector<HTMLElement>(`[data-settings-row="${CSS.escape(rowKey)}"]`);
  if (!el) return false;
  el.scrollIntoView({ block: "center", behavior: "smooth" });
  el.dataset.flashing = "";
  const done = () => delete el.dataset.flashing;
  if (typeof el.animate === "function") {
    const animation = el.animate([{ backgroundColor: FLASH_FROM }, { backgroundColor: "rgba(139,92,246,0)" }], { duration: FLASH_MS, easing: "ease-out" });
    animation.onfinish = done;
    animation.oncancel = done;
  } else setTimeout(done, FLASH_MS);
  return true;
}
