// The frame's own dialogs: the close guards' question and the settings dialog.
import { useEffect, useRef, type ReactNode } from "react";

import { useFrameDialog } from "./closeGuards";

function Modal({
  label,
  description,
  onClose,
  className,
  children,
}: {
  label: string;
  description?: string;
  onClose(): void;
  className?: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>("[data-autofocus]")?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("keydown", key, true);
      previous?.focus?.();
    };
  }, [onClose]);
  return (
    <div className="frame-dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className={`frame-dialog ${className ?? ""}`} role="dialog" aria-modal="true" aria-label={label} aria-description={description}>
        {children}
      </div>
    </div>
  );
}

export function FrameDialogHost() {
  const dialog = useFrameDialog((s) => s.dialog);
  const close = useFrameDialog((s) => s.close);
  if (!dialog) return null;
  return (
    <Modal label={dialog.title} onClose={close}>
      <h2 className="frame-dialog-title">{dialog.title}</h2>
      <p className="frame-dialog-text">{dialog.text}</p>
      <div className="frame-dialog-buttons">
        <button type="button" onClick={close} data-autofocus>
          Cancel
        </button>
        <button
          type="button"
          className="danger"
          onClick={() => {
            close();
            dialog.onConfirm();
          }}
        >
          {dialog.confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

// The page a settings section opens ("providers" is the Models & Keys page too); any other
// section shows General.
const SETTINGS_PAGES: Record<string, { id: string; title: string }> = {
  models: { id: "models", title: "Models & Keys" },
  providers: { id: "models", title: "Models & Keys" },
};
const GENERAL_PAGE = { id: "general", title: "General" };
export const settingsPage = (section: string | null | undefined) => (section && SETTINGS_PAGES[section]) || GENERAL_PAGE;

// The settings pages fill the slot once they exist; until then the dialog names the page asked for.
export function SettingsDialog({ open, section, onClose }: { open: boolean; section?: string | null; onClose(): void }) {
  if (!open) return null;
  const page = settingsPage(section);
  return (
    <Modal label="Settings" description="Preferences for the app, your agents, and the models they run on." onClose={onClose} className="settings-dialog">
      <h2 className="visually-hidden">Settings</h2>
      <p className="visually-hidden">Preferences for the app, your agents, and the models they run on.</p>
      <button type="button" onClick={onClose} data-autofocus>
        Close settings
      </button>
      <div className="settings-slot" data-slot="settings-page" data-settings-section={page.id}>
        <h3 className="settings-page-title">{page.title}</h3>
      </div>
    </Modal>
  );
}
