import { lazyView } from "../../kit/controls/lazyView";

// The diff pane brings the code editor with it: it loads when a diff is first shown, so the
// frame, which reaches the review's store and openers at start, does not carry the editor.
export const AiDiffPane = lazyView(() => import("./AiDiffPane").then((m) => ({ default: m.AiDiffPane })));
