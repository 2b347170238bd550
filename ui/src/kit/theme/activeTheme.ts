// The theme painted now, for code outside React (the terminal engine reads its font override).
import { DEFAULT_THEME } from "./builtins";
import type { Theme } from "./model";

let active: Theme = DEFAULT_THEME;
export const currentTheme = (): Theme => active;
export function setCurrentTheme(theme: Theme): void {
  active = theme;
}
