// Entry for `import("…/lazyHarness")`: the facade with its availability check.
export { isNativeHarnessAvailable, native } from "./native";
