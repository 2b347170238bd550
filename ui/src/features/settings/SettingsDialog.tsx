// The settings window as a modal dialog, for a window without the workspace surface: open while
// the settings page store says so, with no close button of its own.
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../kit/controls/controls";
import { useSettingsPageStore } from "../../workspace/settingsPage";
import { SEARCH_INPUT_ATTR, SettingsWindow } from "./SettingsWindow";

export function SettingsDialogHost() {
  const open = useSettingsPageStore((s) => s.open);
  const close = () => useSettingsPageStore.getState().closeSettingsPage();
  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      {open && (
        <DialogContent
          showCloseButton={false}
          className="tv-settings-dialog"
          // Escape in the search clears the query there and leaves the dialog open.
          onEscapeKeyDown={(e) => {
            if (e.target instanceof HTMLElement && e.target.hasAttribute(SEARCH_INPUT_ATTR)) e.preventDefault();
          }}
        >
          <DialogTitle className="tv-sr-only">Settings</DialogTitle>
          <DialogDescription className="tv-sr-only">Preferences for the app, your agents, and the models they run on.</DialogDescription>
          <SettingsWindow onBack={close} backLabel="Close settings" />
        </DialogContent>
      )}
    </Dialog>
  );
}
