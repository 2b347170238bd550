// Which component draws each settings page. Pages still to come show their header only.
import type { ComponentType } from "react";

import { PageFrame } from "../blocks";
import { pageInfo } from "../catalogue";
import { ExternalAgentsPage } from "../agents/ExternalAgentsPage";
import { ConnectedUsagePage } from "../models/ConnectedUsagePage";
import { ModelsPage } from "../models/ModelsPage";
import { VoicePage } from "../voice/VoicePage";
import { BotsMemoryPage } from "../../bots";
import { McpPage } from "../mcp/McpPage";
import { ConnectorsPage } from "../connectors/ConnectorsPage";
import { PluginsPage } from "../plugins/PluginsPage";
import { AppearancePage } from "../appearance/AppearancePage";
import { BEHAVIOUR_PAGES } from "../behaviour";
import { NotificationsPage } from "../notifications/NotificationsPage";
import { AccountPage } from "../account/AccountPage";
import { AboutPage } from "../about/AboutPage";

const PAGES: Record<string, ComponentType> = {
  models: ModelsPage,
  "connected-usage": ConnectedUsagePage,
  voice: VoicePage,
  acp: ExternalAgentsPage,
  bots: BotsMemoryPage,
  mcp: McpPage,
  connectors: ConnectorsPage,
  plugins: PluginsPage,
  appearance: AppearancePage,
  ...BEHAVIOUR_PAGES,
  notifications: NotificationsPage,
  account: AccountPage,
  about: AboutPage,
};

export function pageComponent(id: string): ComponentType {
  return PAGES[id] ?? headerOnly(id);
}

const headers = new Map<string, ComponentType>();
function headerOnly(id: string): ComponentType {
  let c = headers.get(id);
  if (!c) {
    const label = pageInfo(id)?.label ?? "Settings";
    c = () => <PageFrame title={label} />;
    headers.set(id, c);
  }
  return c;
}
