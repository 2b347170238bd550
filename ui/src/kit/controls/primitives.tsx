// The small primitives every view shares: button, badge, popover, key caps, progress bar and
// spinner. Each marks itself with `data-slot` (and its variant) for the style sheet and tests.
import { clsx } from "clsx";
import { Popover as PopoverPrimitive, Slot } from "radix-ui";
import type { ComponentProps } from "react";

import "./layers.css";
import "./primitives.css";
import "./states.css";

export type ButtonVariant =
  "default" | "primary" | "secondary" | "white" | "purple" | "glossy" | "dark" | "outline" | "selectable" | "ghost" | "destructive" | "link";
export type ButtonSize = "default" | "xs" | "sm" | "lg" | "icon" | "icon-sm" | "icon-lg" | "icon-xs" | "icon-2xs";

const VARIANT_CLASS: Record<ButtonVariant, string> = {
  default: "tv-btn-console tv-btn-console-primary",
  primary: "tv-btn-console tv-btn-console-primary",
  secondary: "tv-btn-console tv-btn-console-primary",
  white: "tv-btn-console tv-btn-console-primary",
  purple: "tv-btn-console tv-btn-console-purple",
  glossy: "tv-btn-console tv-btn-console-purple",
  dark: "tv-btn-console tv-btn-console-gloss",
  outline: "tv-btn-console",
  selectable: "tv-btn-console",
  ghost: "tv-btn-console tv-btn-console-ghost",
  destructive: "tv-btn-console tv-btn-console-danger",
  link: "tv-btn-link",
};

export function buttonClass(variant: ButtonVariant = "default", size: ButtonSize = "default", extra?: string): string {
  return clsx("tv-btn", VARIANT_CLASS[variant], `tv-btn-size-${size}`, extra);
}

export function Button({
  variant = "default",
  size = "default",
  asChild = false,
  className,
  ...props
}: ComponentProps<"button"> & { variant?: ButtonVariant; size?: ButtonSize; asChild?: boolean }) {
  const Comp = asChild ? Slot.Root : "button";
  return (
    <Comp
      data-slot="button"
      data-variant={variant}
      data-size={size}
      className={buttonClass(variant, size, className)}
      {...(asChild ? {} : { type: props.type ?? "button" })}
      {...props}
    />
  );
}

export type BadgeVariant = "default" | "secondary" | "outline" | "ghost" | "destructive" | "link";
const BADGE_CLASS: Record<BadgeVariant, string> = {
  default: "tv-chip tv-chip-accent",
  secondary: "tv-chip",
  outline: "tv-chip",
  ghost: "tv-chip",
  destructive: "tv-chip tv-chip-danger",
  link: "tv-badge-link",
};

export function Badge({ variant = "default", asChild = false, className, ...props }: ComponentProps<"span"> & { variant?: BadgeVariant; asChild?: boolean }) {
  const Comp = asChild ? Slot.Root : "span";
  return <Comp data-slot="badge" data-variant={variant} className={clsx(BADGE_CLASS[variant], className)} {...props} />;
}

export const Popover = (props: ComponentProps<typeof PopoverPrimitive.Root>) => <PopoverPrimitive.Root data-slot="popover" {...props} />;
export const PopoverTrigger = (props: ComponentProps<typeof PopoverPrimitive.Trigger>) => <PopoverPrimitive.Trigger data-slot="popover-trigger" {...props} />;
export const PopoverAnchor = (props: ComponentProps<typeof PopoverPrimitive.Anchor>) => <PopoverPrimitive.Anchor data-slot="popover-anchor" {...props} />;
export function PopoverContent({
  className,
  align = "center",
  sideOffset = 4,
  container,
  ...props
}: ComponentProps<typeof PopoverPrimitive.Content> & { container?: HTMLElement | null }) {
  return (
    <PopoverPrimitive.Portal container={container ?? rootContainer()}>
      <PopoverPrimitive.Content data-slot="popover-content" align={align} sideOffset={sideOffset} className={clsx("tv-popover", className)} {...props} />
    </PopoverPrimitive.Portal>
  );
}

// Overlays mount into the app's own root so its styles and theme reach them.
export const rootContainer = (): HTMLElement | undefined => (typeof document !== "undefined" && document.getElementById("root")) || undefined;

export const Kbd = ({ className, ...props }: ComponentProps<"kbd">) => <kbd data-slot="kbd" className={clsx("tv-kbd", className)} {...props} />;
export const KbdGroup = ({ className, ...props }: ComponentProps<"kbd">) => (
  <kbd data-slot="kbd-group" className={clsx("tv-kbd-group", className)} {...props} />
);

export function Progress({ value, className, ...props }: ComponentProps<"div"> & { value?: number | null }) {
  const v = Math.min(100, Math.max(0, value ?? 0));
  return (
    <div data-slot="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={v} className={clsx("tv-progress", className)} {...props}>
      <div data-slot="progress-indicator" className="tv-progress-indicator" style={{ transform: `translateX(-${100 - v}%)` }} />
    </div>
  );
}

export function Spinner({ size = 16, className, ...props }: ComponentProps<"svg"> & { size?: number }) {
  return (
    <svg
      role="status"
      aria-label="Loading"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      className={clsx("tv-spinner", className)}
      {...props}
    >
      <path d="M21 12a9 9 0 1 1-6.219-8.56" />
    </svg>
  );
}
