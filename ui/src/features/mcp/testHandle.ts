// What end-to-end tests read of the MCP store, under the page's test handle as "mcp".
import { addToTestHandle } from "../../platform/testHandle";
import { useMcpStore } from "./store";

export function installMcpTestHandle(): void {
  addToTestHandle("mcp", { store: useMcpStore });
}
