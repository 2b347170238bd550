// The pages that edit how the program behaves, by page id.
import type { ComponentType } from "react";

import { DevicesPage } from "./DevicesPage";
import { DiagnosticsPage } from "./DiagnosticsPage";
import { GeneralPage } from "./GeneralPage";
import { PermissionsPage } from "./PermissionsPage";
import { ShortcutsPage } from "./ShortcutsPage";
import { StoragePage } from "./StoragePage";
import { TerminalPage } from "./TerminalPage";

export const BEHAVIOUR_PAGES: Record<string, ComponentType> = {
  general: GeneralPage,
  permissions: PermissionsPage,
  devices: DevicesPage,
  terminal: TerminalPage,
  storage: StoragePage,
  diagnostics: DiagnosticsPage,
  shortcuts: ShortcutsPage,
};
