import { invoke } from "../invoke";

// The X selection (PRIMARY): the text last selected anywhere on the display, or null.
export const readPrimary = () => invoke<string | null>("plugin:clipboard|read_primary");
// Makes `text` the X selection, as selecting it would in any X program.
export const writePrimary = (text: string) => invoke<void>("plugin:clipboard|write_primary", { text });
