// The MCP server store and its rules, used by the settings pages, the chat's tools and the
// approval dialog every window shows.
export { reconcileSoon, useMcpStore, setMcpFile, type McpState } from "./store";
export { storeFile, type McpFile, type ServerMap } from "./file";
export { MCP_CATALOG, catalogEntry, configOfEntry, needsCredentialForm, type CatalogEntry } from "./catalogue";
export {
  allowPrivateFor,
  brandWordOf,
  commandLine,
  configFromForm,
  GATEWAY_SERVER,
  isHttp,
  MISSING_CREDENTIAL,
  ROW_LABELS,
  rowState,
  SIGN_IN_REQUIRED,
  targetOf,
  toolServerRequest,
  type AddForm,
  type McpServerConfig,
  type McpStatus,
  type RowState,
} from "./rules";
export { addServerTool } from "./addServerTool";
export { McpApprovalDialog } from "./ApprovalDialog";
export { installMcpTestHandle } from "./testHandle";
