// The page's icon resolver over the bundled icon sets. The sets are large, so this module is
// imported only where files are listed, never from the entry chunk.
import catppuccin from "@iconify-json/catppuccin/icons.json";
import material from "@iconify-json/material-icon-theme/icons.json";

import { createIconResolver, type IconifySet } from "./createIconResolver";

const resolver = createIconResolver({ catppuccin: catppuccin as IconifySet, material: material as IconifySet });

export const fileIconUrl = resolver.fileIconUrl;
export const folderCustomIconUrl = resolver.folderCustomIconUrl;
export { createIconResolver };
