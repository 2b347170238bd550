import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { usePreferencesStore } from "./foundation/settings/preferences";
import { installTestHandle } from "./foundation/testHandle";
import { installDragRegions, isDesktopHost } from "./host";
import { installTerminalTestHandle } from "./workbench/terminal/testPanes";
import { paintInitialTheme, ThemeProvider } from "./workbench/themes/ThemeProvider";
import { useThemeEditing } from "./workbench/themes/themeEditing";
import "@xterm/xterm/css/xterm.css";
import "./styles.css";

// The first frame already has the stored theme.
paintInitialTheme();
if (isDesktopHost()) installDragRegions();
installTestHandle();
installTerminalTestHandle();

// Theme files open in the editor once it exists; until then nothing is open.
function ThemeEditing() {
  useThemeEditing({ isFileOpen: () => false, openFile: () => {} });
  return null;
}
usePreferencesStore
  .getState()
  .init()
  .catch((error) => console.error("[torvanel] loading settings failed:", error));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ThemeProvider>
      <ThemeEditing />
      <App />
    </ThemeProvider>
  </StrictMode>,
);
