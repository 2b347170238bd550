// The artifacts' views, loaded on first use.
export { ArtifactsPage } from "./ArtifactsPage";
export { ArtifactsPanel } from "./ArtifactsPanel";
