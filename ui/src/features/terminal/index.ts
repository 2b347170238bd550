export * from "./engine";
export { aggregateAgentState, agentPhaseStore, useAgentPhases } from "./agentPhases";
export * from "./terminalWrite";
export { useTerminalSession } from "./useTerminalSession";
