import { useFrameStore } from "./frameStore";
import { Workbench } from "./workbench/Workbench";

// A placeholder frame: the title bar with a drag region and the window buttons, over the
// workspace. The real frame replaces it.
export function App() {
  const { minimize, toggleMaximize, close } = useFrameStore();
  return (
    <div className="frame">
      <header className="titlebar" data-drag-region>
        <span className="titlebar-name">Torvanel</span>
        <div className="titlebar-buttons">
          <button type="button" aria-label="Minimize" onClick={minimize}>
            –
          </button>
          <button type="button" aria-label="Maximize" onClick={toggleMaximize}>
            □
          </button>
          <button type="button" aria-label="Close" onClick={close}>
            ×
          </button>
        </div>
      </header>
      <main className="workspace">
        <Workbench />
      </main>
    </div>
  );
}
