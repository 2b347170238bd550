// The frame's selection popup: after the pointer lets go of a selection in a terminal pane,
// the "Ask Torvanel" button floats over it and attaches the selection to the chat.
import { useCallback, useEffect, useState } from "react";

import { SelectionAskAi } from "../../features/chat";
import { useChatStore } from "../../features/chat/engine/store";
import { getSelection } from "../../features/terminal";
import { aiAction } from "./aiGate";

interface Popup {
  state: "open" | "closed";
  x: number;
  y: number;
  text: string;
}

export function SelectionPopup() {
  const [popup, setPopup] = useState<Popup>({ state: "closed", x: 0, y: 0, text: "" });
  const dismiss = useCallback(() => setPopup((p) => ({ ...p, state: "closed" })), []);

  useEffect(() => {
    const onUp = (e: MouseEvent) => {
      const pane = (e.target as Element | null)?.closest?.("[data-pane-leaf]");
      if (!pane) return;
      const leafId = pane.getAttribute("data-pane-leaf");
      // The terminal settles its selection after the release.
      setTimeout(() => {
        const text = leafId ? getSelection(leafId) : null;
        setPopup(text?.trim() ? { state: "open", x: e.clientX, y: e.clientY, text } : (p) => ({ ...p, state: "closed" }));
      }, 0);
    };
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.("[data-selection-ask]")) dismiss();
    };
    document.addEventListener("mouseup", onUp);
    document.addEventListener("mousedown", onDown, true);
    return () => {
      document.removeEventListener("mouseup", onUp);
      document.removeEventListener("mousedown", onDown, true);
    };
  }, [dismiss]);

  // The text as selected when the button appeared: pressing the button may end the selection.
  const ask = () => {
    aiAction(() => useChatStore.getState().attachSelection(popup.text, "terminal"))();
    dismiss();
  };
  return <SelectionAskAi state={popup.state} x={popup.x} y={popup.y} onAsk={ask} onDismiss={dismiss} />;
}
