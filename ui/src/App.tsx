// The page's root tree: the error boundary, the theme provider and the text context menu
// around the frame (or the GPU canvas variant's page).
import { ErrorBoundary } from "./workbench/frame/ErrorBoundary";
import { AppFrame } from "./workbench/frame/AppFrame";
import { GpuCanvasPage } from "./workbench/frame/GpuCanvasPage";
import { TextContextMenu } from "./workbench/frame/TextContextMenu";
import { ThemeProvider } from "./workbench/themes/ThemeProvider";
import { useThemeEditing } from "./workbench/themes/themeEditing";

// Theme files open in the editor once it exists; until then nothing is open.
function ThemeEditing() {
  useThemeEditing({ isFileOpen: () => false, openFile: () => {} });
  return null;
}

export function App({ variant = false }: { variant?: boolean }) {
  return (
    <ErrorBoundary>
      <ThemeProvider>
        <ThemeEditing />
        <TextContextMenu>{variant ? <GpuCanvasPage /> : <AppFrame />}</TextContextMenu>
      </ThemeProvider>
    </ErrorBoundary>
  );
}
