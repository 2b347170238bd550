// The app's version as the build sets it: the build refuses to configure unless the page's
// package version and the back end's project version are the same, so this one value is what
// the back end reports too.
import { version } from "../../package.json";

export const APP_VERSION: string = version;
