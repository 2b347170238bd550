// Dragging a column's edge: from a primary-button press, every move with the button still
// held reports how far the pointer went sideways; release, cancel, the window losing focus
// or a move without the button ends it. While it runs the whole page shows the col-resize
// cursor and selects no text; both come back at the end. Returns the ending function (null
// when the press does not start a drag), so an unmounting owner can end a drag under way.
export function startColumnDrag(
  e: { button: number; clientX: number; preventDefault(): void },
  on: { move(dx: number): void; end?(): void },
): (() => void) | null {
  if (e.button !== 0) return null;
  e.preventDefault();
  const startX = e.clientX;
  const body = document.body.style;
  const saved = { cursor: body.cursor, userSelect: body.userSelect };
  body.cursor = "col-resize";
  body.userSelect = "none";
  let ended = false;
  const move = (ev: PointerEvent) => {
    if ((ev.buttons & 1) === 0) return end();
    on.move(ev.clientX - startX);
  };
  const end = () => {
    if (ended) return;
    ended = true;
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", end);
    window.removeEventListener("pointercancel", end);
    window.removeEventListener("blur", end);
    body.cursor = saved.cursor;
    body.userSelect = saved.userSelect;
    on.end?.();
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", end);
  window.addEventListener("pointercancel", end);
  window.addEventListener("blur", end);
  return end;
}
