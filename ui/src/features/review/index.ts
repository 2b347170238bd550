// What the frame uses of the review: the tab views, opening a finished run's review and the
// store the run bridge dismisses.
export { AiDiffStack, aiDiffAnswers } from "./AiDiffStack";
export { ReviewDiffStack } from "./ReviewDiffStack";
export { openCurrentReviewTab, openRunReview, reviewStore } from "./runReview";
export type { RestoredFile } from "./checkpointRestore";
