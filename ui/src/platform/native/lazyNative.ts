// Entry for `import("…/lazyNative")`: the facade alone, loaded on first need.
export { native } from "./native";
