// Rows the app may place above the composer, left to right: the chat's lead chip (its bot, or
// that it has no space yet) and its execution target. Features that the chat must not import
// plug their views in through these slots.
import type { ComponentType } from "react";
import { create } from "zustand";

export type ComposerAccessory = ComponentType<{ sessionId: string | null }>;
export const ACCESSORY_SLOTS = ["bot", "space", "device"] as const;
export type AccessorySlot = (typeof ACCESSORY_SLOTS)[number];

export const useComposerAccessory = create<{ views: Partial<Record<AccessorySlot, ComposerAccessory>> }>()(() => ({ views: {} }));

export const setComposerAccessory = (view: ComposerAccessory | null, slot: AccessorySlot = "bot") =>
  useComposerAccessory.setState((s) => {
    const views = { ...s.views };
    if (view) views[slot] = view;
    else delete views[slot];
    return { views };
  });
