import { create } from "zustand";

import { currentWindow } from "./host";

interface FrameState {
  minimize: () => void;
  toggleMaximize: () => void;
  close: () => void;
}

function swallow(promise: Promise<unknown>) {
  promise.catch((error) => console.error("[torvanel]", error));
}

export const useFrameStore = create<FrameState>(() => ({
  minimize: () => swallow(currentWindow().minimize()),
  toggleMaximize: () => swallow(currentWindow().toggleMaximize()),
  close: () => swallow(currentWindow().close()),
}));
