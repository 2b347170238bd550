import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { installDragRegions, isDesktopHost } from "./host";
import "./styles.css";

if (isDesktopHost()) installDragRegions();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
