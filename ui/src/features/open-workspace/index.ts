// Opening a workspace for a chat: the "where does this live?" dialog, cloning, and the chips
// above the composer.
import { setComposerAccessory } from "../chat";
import { DeviceChip, NoSpaceChip } from "./chips";

export { OpenWorkspaceDialog } from "./OpenWorkspaceDialog";
export { configureOpenWorkspace, seams as openWorkspaceSeams } from "./openWorkspace";

// Returns the undo, for the frame's list of stops.
export function installOpenWorkspaceChips(): () => void {
  setComposerAccessory(NoSpaceChip, "space");
  setComposerAccessory(DeviceChip, "device");
  return () => {
    setComposerAccessory(null, "space");
    setComposerAccessory(null, "device");
  };
}
