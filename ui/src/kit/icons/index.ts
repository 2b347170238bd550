export { Icon } from "./Icon";
export { agentBrandIcon, brandIcon } from "./brands";
export type { IconName } from "./iconNames";
