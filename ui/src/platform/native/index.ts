export { isNativeHarnessAvailable, native, type GrepOptions, type Native, type ReadDirOptions } from "./native";
export { storeGet, storeSet, storedKey } from "./coreStore";
export { callCommand } from "./bridge";
