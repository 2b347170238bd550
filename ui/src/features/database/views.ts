// The database's views, loaded on first use.
export { DatabaseStudioPage } from "./DatabaseStudioPage";
export { DatabaseTasksPanel } from "./DatabaseTasksPanel";
