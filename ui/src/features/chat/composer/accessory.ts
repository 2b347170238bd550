// A row the app may place above the composer (the bot chip lives there); features that the chat
// must not import plug their view in through this slot.
import type { ComponentType } from "react";
import { create } from "zustand";

export type ComposerAccessory = ComponentType<{ sessionId: string | null }>;

export const useComposerAccessory = create<{ view: ComposerAccessory | null }>()(() => ({ view: null }));

export const setComposerAccessory = (view: ComposerAccessory | null) => useComposerAccessory.setState({ view });
