// The workspace database: what the agent's tools and the window use of it.
export { executeSqlTool, executeSql, exec, closeAll, databaseTestHandle } from "./localDb";
export { deriveDbCommandTitle, isDatabaseMigrationCommand, workspaceDbKey } from "./sqlRules";
export { useDatabaseTasksStore, type DbTask } from "./tasks";
export const loadDatabaseViews = () => import("./views");
