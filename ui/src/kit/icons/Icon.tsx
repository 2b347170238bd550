import { clsx } from "clsx";
import type { SVGProps } from "react";
import { ICON_DATA } from "./iconData";
import "./icons.css";
import type { IconName } from "./iconNames";

// One icon of the bundled sets, drawn in the current text colour. Decorative: the control
// around it carries the words (its label is the accessible name and the tooltip).
export function Icon({ name, size = 16, className, ...rest }: { name: IconName; size?: number } & Omit<SVGProps<SVGSVGElement>, "name">) {
  const data = ICON_DATA[name];
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox={`0 0 ${data.width} ${data.height}`}
      aria-hidden="true"
      focusable="false"
      data-icon={name}
      className={clsx("tv-icon", className)}
      // The bodies are the generated set data of iconData.ts, never text from elsewhere.
      dangerouslySetInnerHTML={{ __html: data.body }}
      {...rest}
    />
  );
}
