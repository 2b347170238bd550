// The page entry: prepares the window and the page, then boots in its fixed order (see
// workbench/frame/boot.ts).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { loadLaunchDir } from "./foundation/launch";
import { platformReady, usesCustomChrome } from "./foundation/platform";
import { usePreferencesStore } from "./foundation/settings/preferences";
import { installTestHandle } from "./foundation/testHandle";
import { currentWindow, installDragRegions, invoke, isDesktopHost } from "./host";
import { loadSurface } from "./workbench/frame/AppFrame";
import { bootPage } from "./workbench/frame/boot";
import { installTerminalTestHandle } from "./workbench/terminal/testPanes";
import { paintInitialTheme } from "./workbench/themes/ThemeProvider";
import "@xterm/xterm/css/xterm.css";
import "./styles.css";

// The first frame already has the stored theme.
paintInitialTheme();
if (isDesktopHost()) installDragRegions();
installTestHandle();
installTerminalTestHandle();
// The shared views' test handle loads only under WebDriver, so the views stay out of the first chunk.
if (navigator.webdriver === true) void import("./chat-views/testHandle").then((m) => m.installViewsTestHandle());
usePreferencesStore
  .getState()
  .init()
  .catch((error) => console.error("[torvanel] loading settings failed:", error));

const win = () => currentWindow();
void bootPage({
  desktop: isDesktopHost(),
  window: {
    setMinSize: (size) => win().setMinSize(size),
    isMaximized: () => win().isMaximized(),
    innerSize: () => win().innerSize(),
    scaleFactor: () => win().scaleFactor(),
    setSize: (size) => win().setSize(size),
    show: () => win().show(),
  },
  invoke: (command) => invoke(command),
  customChrome: () => platformReady.then(() => usesCustomChrome),
  loadLaunchDir,
  location: window.location,
  root: document.documentElement,
  events: window,
  preloadSurface: loadSurface,
  mount: (variant) =>
    createRoot(document.getElementById("root")!).render(
      <StrictMode>
        <App variant={variant} />
      </StrictMode>,
    ),
  nextFrame: (callback) => requestAnimationFrame(() => callback()),
  log: console,
}).catch((error) => console.error("[torvanel] boot failed:", error));
