// The database's and the artifacts' views as tabs of the window: the studio page, the
// database tasks panel and the artifacts page, each loaded on first use, for the active
// space's folder.
import { loadArtifactViews } from "../../features/artifacts";
import { loadDatabaseViews, workspaceDbKey } from "../../features/database";
import { lazyView } from "../../kit/controls/lazyView";
import { openDatabaseTab } from "../../workspace/tabs/openers";
import type { ArtifactsTab, DatabaseTab } from "../../workspace/tabs/types";
import { useActiveSpaceRoot } from "../../workspace/spaces/spacesStore";

const Studio = lazyView(() => loadDatabaseViews().then((m) => ({ default: m.DatabaseStudioPage })));
const TasksPanel = lazyView(() => loadDatabaseViews().then((m) => ({ default: m.DatabaseTasksPanel })));
const Artifacts = lazyView(() => loadArtifactViews().then((m) => ({ default: m.ArtifactsPage })));
const ArtifactsList = lazyView(() => loadArtifactViews().then((m) => ({ default: m.ArtifactsPanel })));

export function DatabaseTabView({ tab }: { tab: DatabaseTab }) {
  const root = useActiveSpaceRoot();
  return <Studio workspaceId={workspaceDbKey(root)} initialTable={tab.selectedTable} />;
}

export function DatabasePanelView() {
  const root = useActiveSpaceRoot();
  return <TasksPanel workspaceId={workspaceDbKey(root)} onOpenFullPage={() => void openDatabaseTab()} />;
}

export function ArtifactsTabView(_: { tab?: ArtifactsTab }) {
  return <Artifacts workspaceRoot={useActiveSpaceRoot()} />;
}

// The side pane's panel (the agent opens it by its view name): the compact list.
export function ArtifactsPanelView() {
  return <ArtifactsList workspaceRoot={useActiveSpaceRoot()} />;
}
