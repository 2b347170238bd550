export * from "./apply";
export * from "./builtins";
export * from "./customThemes";
export * from "./model";
export * from "./themeEditing";
export * from "./ThemeProvider";
export * from "./validate";
export { currentTheme } from "./activeTheme";
