// The page's root tree: the error boundary, the theme provider and the text context menu
// around the frame (or the GPU canvas variant's page).
import { ErrorBoundary } from "./frame/ErrorBoundary";
import { AppFrame } from "./frame/AppFrame";
import { GpuCanvasPage } from "./frame/GpuCanvasPage";
import { TextContextMenu } from "./frame/TextContextMenu";
import { AuthGate } from "../features/account";
import { ThemeProvider } from "../kit/theme/ThemeProvider";
import { useThemeEditing } from "../kit/theme/themeEditing";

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
