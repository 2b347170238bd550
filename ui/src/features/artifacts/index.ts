// What the agent produced in a workspace: what the agent's tools and the window use of it.
export { clearArtifacts, listArtifacts, recordArtifact, recordScreenshot, useArtifacts } from "./store";
export { categoryOf, type Artifact, type ArtifactCategory } from "./rules";
export const loadArtifactViews = () => import("./views");
