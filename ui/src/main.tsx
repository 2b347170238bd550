// The page entry: prepares the window and the page, then boots in its fixed order (see
// app/frame/boot.ts).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./app/App";
import { installPorts } from "./app/ports";
import { loadLaunchDir } from "./platform/launch";
import { platformReady, usesCustomChrome } from "./platform/platform";
import { usePreferencesStore } from "./platform/settings/preferences";
import { installTestHandle } from "./platform/testHandle";
import { currentWindow, installDragRegions, invoke, isDesktopHost } from "./platform/host";
import { loadSurface } from "./app/frame/AppFrame";
import { bootPage } from "./app/frame/boot";
import { installTerminalTestHandle } from "./features/terminal/testPanes";
import { installAccountTestHandle } from "./features/account";
import { warmWhenIdle } from "./kit/markdown/warm";
import { ChatSampleRows } from "./features/chat";
import { paintInitialTheme } from "./kit/theme/ThemeProvider";
import { startupMark } from "./platform/startupMarks";
import { applyLateSheets } from "./platform/startSkeleton";
import "@xterm/xterm/css/xterm.css";
import "./styles.css";

startupMark("entry-run");
applyLateSheets();
installPorts();
// The first frame already has the stored theme.
paintInitialTheme();
if (isDesktopHost()) installDragRegions();
installTestHandle();
installTerminalTestHandle();
installAccountTestHandle();
// The shared views' test handle loads only under WebDriver, so the views stay out of the first chunk.
if (navigator.webdriver === true) void import("./app/testHandle").then((m) => m.installViewsTestHandle());
usePreferencesStore
  .getState()
  .init()
  .then(() => startupMark("settings-read"))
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
  mount: (variant) => {
    createRoot(document.getElementById("root")!).render(
      <StrictMode>
        <App variant={variant} />
      </StrictMode>,
    );
    warmWhenIdle(<ChatSampleRows />);
  },
  nextFrame: (callback) => requestAnimationFrame(() => callback()),
  log: console,
  mark: startupMark,
}).catch((error) => console.error("[torvanel] boot failed:", error));
