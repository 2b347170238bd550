// The two picture dialogs of the pane: a picture the page drew of itself, to save, copy or
// attach to the chat (never sent from here), and the agent browser's latest picture, which
// a click replaces with a new one.
import { toast } from "sonner";

import { Button } from "../../kit/controls/primitives";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../kit/controls/controls";
import { useChatStore } from "../chat";
import { useAgentBrowser } from "./agentBrowser";
import { saveScreenshot, screenshotAttachment } from "./screenshots";

const ignore = () => {};

export function CapturedScreenshotDialog({ dataUrl, onClose }: { dataUrl: string; onClose(): void }) {
  const copy = () =>
    void navigator.clipboard
      ?.writeText(dataUrl)
      .then(() => toast.success("Data URL copied"))
      .catch(ignore);
  const attach = () => {
    useChatStore.getState().focusInput(null, [screenshotAttachment(dataUrl, Date.now())]);
    onClose();
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="tv-preview-shot-dialog" data-screenshot-dialog="page">
        <DialogHeader>
          <DialogTitle>Captured Screenshot</DialogTitle>
        </DialogHeader>
        <img className="tv-preview-shot" src={dataUrl} alt="Captured screenshot of the page" data-screenshot-image />
        <DialogFooter>
          <Button variant="outline" onClick={() => saveScreenshot(dataUrl, Date.now())} data-screenshot-save>
            Save
          </Button>
          <Button variant="outline" onClick={copy} data-screenshot-copy>
            Copy Data URL
          </Button>
          <Button onClick={attach} data-screenshot-attach>
            Attach to chat
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function AgentScreenshotDialog({ onClose }: { onClose(): void }) {
  const shot = useAgentBrowser((s) => s.screenshotDataUrl);
  const busy = useAgentBrowser((s) => s.isBusy);
  const retake = () => void useAgentBrowser.getState().captureScreenshot();
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="tv-preview-shot-dialog" data-screenshot-dialog="agent">
        <DialogHeader>
          <DialogTitle>Agent Browser Screenshot</DialogTitle>
        </DialogHeader>
        {shot ? (
          <button className="tv-preview-shot-button" title="Take a new screenshot" disabled={busy} onClick={retake}>
            <img className="tv-preview-shot" src={shot} alt="Agent Browser screenshot" data-screenshot-image />
          </button>
        ) : (
          <Button variant="outline" onClick={retake}>
            Take a screenshot
          </Button>
        )}
      </DialogContent>
    </Dialog>
  );
}
