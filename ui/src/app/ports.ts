// The services the app hands the layers below it before anything runs.
import { engineTerminalPort } from "../features/terminal/terminalPort";
import { installTerminalPort } from "../workspace/tabs/terminalPort";
import { installAccountWiring } from "./accountWiring";

export function installPorts(): void {
  installTerminalPort(engineTerminalPort);
  installAccountWiring();
}
