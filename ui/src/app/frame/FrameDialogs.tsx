// The frame's own dialog: the close guards' question.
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
  const confirm = useFrameDialog((s) => s.confirm);
  if (!dialog) return null;
  return (
    <Modal label={dialog.title} onClose={close}>
      <h2 className="frame-dialog-title">{dialog.title}</h2>
      <p className="frame-dialog-text">{dialog.text}</p>
      <div className="frame-dialog-buttons">
        <button type="button" onClick={close} data-autofocus>
          Cancel
        </button>
        <button type="button" className="danger" onClick={confirm}>
          {dialog.confirmLabel}
        </button>
      </div>
    </Modal>
  );
}
