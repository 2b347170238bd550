// The page's root tree: the error boundary, the theme provider and the text context menu
// around the frame (or the GPU canvas variant's page).
import { ErrorBoundary } from "./frame/ErrorBoundary";
import { AppFrame } from "./frame/AppFrame";
import { GpuCanvasPage } from "./frame/GpuCanvasPage";
import { TextContextMenu } from "./frame/TextContextMenu";
import { AuthGate } from "../features/account";
import { ThemeProvider } from "../kit/theme/ThemeProvider";
import { useThemeEditing } from "../kit/theme/themeEditing";
import { hasEditorTab, openEditorFile } from "../workspace/tabs/openers";
import { useFirstPaintReport } from "../platform/firstPaint";
import { dropSkeleton } from "../platform/startSkeleton";
import { useLayoutEffect } from "react";

// Theme files open in editor tabs; a file already open there is left as the user has it.
function ThemeEditing() {
  useThemeEditing({ isFileOpen: hasEditorTab, openFile: (path) => void openEditorFile(path) });
  return null;
}

export function App({ variant = false }: { variant?: boolean }) {
  useFirstPaintReport();
  // The document's outline is of the frame or the sign-in screen; the canvas page shows neither.
  useLayoutEffect(() => {
    if (variant) dropSkeleton();
  }, [variant]);
  return (
    <ErrorBoundary>
      <ThemeProvider>
        <ThemeEditing />
        <TextContextMenu>
          {variant ? (
            <GpuCanvasPage />
          ) : (
            <AuthGate>
              <AppFrame />
            </AuthGate>
          )}
        </TextContextMenu>
      </ThemeProvider>
    </ErrorBoundary>
  );
}
