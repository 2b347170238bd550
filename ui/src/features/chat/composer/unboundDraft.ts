// Text typed into the composer drawn before the chats are listed belongs to no chat yet. That
// composer holds it here on every change; the first chat composer that mounts after it adopts
// it (behind that chat's own saved draft) and takes the focus if the typing had it, so nothing
// typed during start-up is lost when the real chat replaces the placeholder.
let held: { text: string; box: HTMLTextAreaElement | null } | null = null;

export function holdUnboundDraft(text: string, box: HTMLTextAreaElement | null): void {
  held = text || box ? { text, box } : null;
}

// What a chat's composer starts with: its saved draft, then what was typed before it existed.
// Reading does not consume, so a render done twice sees the same; `releaseUnboundDraft` does.
export function adoptUnboundDraft(saved: string): { text: string; focus: boolean } {
  if (!held) return { text: saved, focus: false };
  const typed = heldText();
  const text = !typed.trim() ? saved : saved.trim() ? `${saved}\n\n${typed}` : typed;
  return { text, focus: !!held.box && held.box.isConnected && held.box === document.activeElement };
}

// What the box holding the text shows now: keys may reach it after its last change was held
// (its own effects run after the frame), and while a render that yields to events goes on.
export function heldText(): string {
  return held?.box ? held.box.value : (held?.text ?? "");
}

export function releaseUnboundDraft(): void {
  held = null;
}
