// The chats sidebar the workspace surface places in its left column.
export { ChatsSidebar } from "./ChatsSidebar";
