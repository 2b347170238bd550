// Dialog and form controls over the Radix primitives, each part named by `data-slot`.
import { clsx } from "clsx";
import {
  AlertDialog as AlertPrimitive,
  Checkbox as CheckboxPrimitive,
  Dialog as DialogPrimitive,
  Select as SelectPrimitive,
  Slider as SliderPrimitive,
  Switch as SwitchPrimitive,
} from "radix-ui";
import { useLayoutEffect, useRef, type ComponentProps, type ReactNode } from "react";

import { buttonClass, rootContainer, type ButtonVariant } from "./primitives";
import "./controls.css";
import { Icon } from "../icons";

export const Dialog = (props: ComponentProps<typeof DialogPrimitive.Root>) => <DialogPrimitive.Root data-slot="dialog" {...props} />;
export const DialogTrigger = (props: ComponentProps<typeof DialogPrimitive.Trigger>) => <DialogPrimitive.Trigger data-slot="dialog-trigger" {...props} />;
export const DialogClose = (props: ComponentProps<typeof DialogPrimitive.Close>) => <DialogPrimitive.Close data-slot="dialog-close" {...props} />;

export function DialogContent({
  className,
  children,
  showCloseButton = true,
  overlayClassName,
  overlayBlur = true,
  container,
  ...props
}: ComponentProps<typeof DialogPrimitive.Content> & {
  showCloseButton?: boolean;
  overlayClassName?: string;
  overlayBlur?: boolean;
  container?: HTMLElement | null;
}) {
  return (
    <DialogPrimitive.Portal data-slot="dialog-portal" container={container ?? rootContainer()}>
      <DialogPrimitive.Overlay data-slot="dialog-overlay" className={clsx("tv-dialog-overlay", overlayBlur && "tv-dialog-overlay-blur", overlayClassName)} />
      <DialogPrimitive.Content data-slot="dialog-content" className={clsx("tv-dialog-content", className)} {...props}>
        {children}
        {showCloseButton && (
          <DialogPrimitive.Close data-slot="dialog-close" className={buttonClass("ghost", "icon-sm", "tv-dialog-x")}>
            <span aria-hidden>×</span>
            <span className="tv-sr-only">Close</span>
          </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}

export const DialogHeader = ({ className, ...props }: ComponentProps<"div">) => (
  <div data-slot="dialog-header" className={clsx("tv-dialog-header", className)} {...props} />
);
export function DialogFooter({ className, showCloseButton = false, children, ...props }: ComponentProps<"div"> & { showCloseButton?: boolean }) {
  return (
    <div data-slot="dialog-footer" className={clsx("tv-dialog-footer", className)} {...props}>
      {children}
      {showCloseButton && <DialogPrimitive.Close className={buttonClass("outline")}>Close</DialogPrimitive.Close>}
    </div>
  );
}
export const DialogTitle = ({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) => (
  <DialogPrimitive.Title data-slot="dialog-title" className={clsx("tv-dialog-title", className)} {...props} />
);
export const DialogDescription = ({ className, ...props }: ComponentProps<typeof DialogPrimitive.Description>) => (
  <DialogPrimitive.Description data-slot="dialog-description" className={clsx("tv-dialog-description", className)} {...props} />
);

export const AlertDialog = (props: ComponentProps<typeof AlertPrimitive.Root>) => <AlertPrimitive.Root data-slot="alert-dialog" {...props} />;
export const AlertDialogTrigger = (props: ComponentProps<typeof AlertPrimitive.Trigger>) => (
  <AlertPrimitive.Trigger data-slot="alert-dialog-trigger" {...props} />
);
export function AlertDialogContent({
  className,
  size = "default",
  container,
  ...props
}: ComponentProps<typeof AlertPrimitive.Content> & { size?: "default" | "sm"; container?: HTMLElement | null }) {
  return (
    <AlertPrimitive.Portal data-slot="alert-dialog-portal" container={container ?? rootContainer()}>
      <AlertPrimitive.Overlay data-slot="alert-dialog-overlay" className="tv-dialog-overlay tv-dialog-overlay-blur" />
      <AlertPrimitive.Content
        data-slot="alert-dialog-content"
        data-size={size}
        className={clsx("tv-dialog-content", size === "sm" && "tv-dialog-sm", className)}
        {...props}
      />
    </AlertPrimitive.Portal>
  );
}
export const AlertDialogHeader = ({ className, ...props }: ComponentProps<"div">) => (
  <div data-slot="alert-dialog-header" className={clsx("tv-dialog-header", className)} {...props} />
);
export const AlertDialogFooter = ({ className, ...props }: ComponentProps<"div">) => (
  <div data-slot="alert-dialog-footer" className={clsx("tv-dialog-footer", className)} {...props} />
);
export const AlertDialogTitle = ({ className, ...props }: ComponentProps<typeof AlertPrimitive.Title>) => (
  <AlertPrimitive.Title data-slot="alert-dialog-title" className={clsx("tv-dialog-title", className)} {...props} />
);
export const AlertDialogDescription = ({ className, ...props }: ComponentProps<typeof AlertPrimitive.Description>) => (
  <AlertPrimitive.Description data-slot="alert-dialog-description" className={clsx("tv-dialog-description", className)} {...props} />
);
export const AlertDialogAction = ({ className, variant = "default", ...props }: ComponentProps<typeof AlertPrimitive.Action> & { variant?: ButtonVariant }) => (
  <AlertPrimitive.Action data-slot="alert-dialog-action" className={buttonClass(variant, "default", className)} {...props} />
);
export const AlertDialogCancel = ({ className, ...props }: ComponentProps<typeof AlertPrimitive.Cancel>) => (
  <AlertPrimitive.Cancel data-slot="alert-dialog-cancel" className={buttonClass("outline", "default", className)} {...props} />
);

export const Input = ({ className, ...props }: ComponentProps<"input">) => <input data-slot="input" className={clsx("tv-input", className)} {...props} />;

// Grows with its content from 4 rem; never resized by hand.
export function Textarea({ className, value, onInput, ...props }: ComponentProps<"textarea">) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const grow = () => {
    const el = ref.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  };
  useLayoutEffect(grow, [value]);
  return (
    <textarea
      data-slot="textarea"
      ref={ref}
      className={clsx("tv-textarea", className)}
      value={value}
      onInput={(e) => {
        grow();
        onInput?.(e);
      }}
      {...props}
    />
  );
}

export const Select = (props: ComponentProps<typeof SelectPrimitive.Root>) => <SelectPrimitive.Root data-slot="select" {...props} />;
export const SelectValue = (props: ComponentProps<typeof SelectPrimitive.Value>) => <SelectPrimitive.Value data-slot="select-value" {...props} />;
export function SelectTrigger({
  className,
  size = "default",
  children,
  ...props
}: ComponentProps<typeof SelectPrimitive.Trigger> & { size?: "default" | "sm" }) {
  return (
    <SelectPrimitive.Trigger data-slot="select-trigger" data-size={size} className={clsx("tv-select-trigger", className)} {...props}>
      {children}
      <SelectPrimitive.Icon asChild>
        <span aria-hidden className="tv-select-chevron">
          <Icon name="chevron-down" size={14} />
        </span>
      </SelectPrimitive.Icon>
    </SelectPrimitive.Trigger>
  );
}
export function SelectContent({
  className,
  children,
  position = "item-aligned",
  container,
  ...props
}: ComponentProps<typeof SelectPrimitive.Content> & { container?: HTMLElement | null }) {
  return (
    <SelectPrimitive.Portal container={container ?? rootContainer()}>
      <SelectPrimitive.Content data-slot="select-content" position={position} className={clsx("tv-select-content", className)} {...props}>
        <SelectPrimitive.ScrollUpButton data-slot="select-scroll-up-button" className="tv-select-scroll">
          <Icon name="chevron-up" size={14} />
        </SelectPrimitive.ScrollUpButton>
        <SelectPrimitive.Viewport className="tv-select-viewport">{children}</SelectPrimitive.Viewport>
        <SelectPrimitive.ScrollDownButton data-slot="select-scroll-down-button" className="tv-select-scroll">
          <Icon name="chevron-down" size={14} />
        </SelectPrimitive.ScrollDownButton>
      </SelectPrimitive.Content>
    </SelectPrimitive.Portal>
  );
}
export function SelectItem({ className, children, ...props }: ComponentProps<typeof SelectPrimitive.Item>) {
  return (
    <SelectPrimitive.Item data-slot="select-item" className={clsx("tv-select-item", className)} {...props}>
      <SelectPrimitive.ItemText>{children}</SelectPrimitive.ItemText>
      <SelectPrimitive.ItemIndicator className="tv-select-check">✓</SelectPrimitive.ItemIndicator>
    </SelectPrimitive.Item>
  );
}

export function Slider({ className, value, defaultValue, min = 0, max = 100, ...props }: ComponentProps<typeof SliderPrimitive.Root>) {
  const thumbs = Array.isArray(value) ? value.length : Array.isArray(defaultValue) ? defaultValue.length : 2;
  return (
    <SliderPrimitive.Root data-slot="slider" className={clsx("tv-slider", className)} value={value} defaultValue={defaultValue} min={min} max={max} {...props}>
      <SliderPrimitive.Track data-slot="slider-track" className="tv-slider-track">
        <SliderPrimitive.Range data-slot="slider-range" className="tv-slider-range" />
      </SliderPrimitive.Track>
      {Array.from({ length: thumbs }, (_, i) => (
        <SliderPrimitive.Thumb key={i} data-slot="slider-thumb" className="tv-slider-thumb" />
      ))}
    </SliderPrimitive.Root>
  );
}

export function Switch({ className, size = "default", ...props }: ComponentProps<typeof SwitchPrimitive.Root> & { size?: "default" | "sm" }) {
  return (
    <SwitchPrimitive.Root data-slot="switch" data-size={size} className={clsx("tv-switch", className)} {...props}>
      <SwitchPrimitive.Thumb data-slot="switch-thumb" className="tv-switch-thumb" />
    </SwitchPrimitive.Root>
  );
}

export function Checkbox({ className, ...props }: ComponentProps<typeof CheckboxPrimitive.Root>) {
  return (
    <CheckboxPrimitive.Root data-slot="checkbox" className={clsx("tv-checkbox", className)} {...props}>
      <CheckboxPrimitive.Indicator data-slot="checkbox-indicator" className="tv-checkbox-indicator">
        <Icon name={props.checked === "indeterminate" ? "minimize" : "check"} size={12} />
      </CheckboxPrimitive.Indicator>
    </CheckboxPrimitive.Root>
  );
}

export type ChipTone = "neutral" | "blue" | "violet" | "emerald" | "sky" | "amber" | "primary";

// A chip with an optional remove button; without a remove action it ignores the pointer.
export function Chip({
  tone = "neutral",
  icon,
  label,
  title,
  children,
  onRemove,
  removeLabel = "Remove",
  className,
  data,
}: {
  // Data attributes the chip carries, for the view that names what it stands for.
  data?: Record<`data-${string}`, string>;
  tone?: ChipTone;
  icon?: ReactNode;
  label?: ReactNode;
  title?: string;
  children?: ReactNode;
  onRemove?: () => void;
  removeLabel?: string;
  className?: string;
}) {
  return (
    <span {...data} data-slot="chip" data-tone={tone} title={title} className={clsx("tv-attach-chip", !onRemove && "tv-attach-chip-inert", className)}>
      {icon && <span className="tv-attach-chip-icon">{icon}</span>}
      {label && <span className="tv-attach-chip-label">{label}</span>}
      <span className="tv-attach-chip-text">{children}</span>
      {onRemove && (
        <button
          type="button"
          aria-label={removeLabel}
          className="tv-attach-chip-remove"
          onClick={(e) => {
            e.stopPropagation();
            onRemove();
          }}
        >
          ×
        </button>
      )}
    </span>
  );
}
