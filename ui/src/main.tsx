import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { usePreferencesStore } from "./foundation/settings/preferences";
import { installTestHandle } from "./foundation/testHandle";
import { installDragRegions, isDesktopHost } from "./host";
import "./styles.css";

if (isDesktopHost()) installDragRegions();
installTestHandle();
usePreferencesStore
  .getState()
  .init()
  .catch((error) => console.error("[torvanel] loading settings failed:", error));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
