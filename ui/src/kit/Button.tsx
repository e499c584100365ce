import type { MouseEvent, ReactNode } from "react";

export type ButtonVariant = "secondary" | "cancel" | "danger" | "primary" | "none";

export interface ButtonProps {
  onClick?: (e: MouseEvent<HTMLButtonElement>) => void;
  children?: ReactNode;
  className?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  variant?: ButtonVariant;
  title?: string;
}

/** The kit's button: the click's default action is prevented before `onClick` runs. */
export function Button({ onClick, children, className, disabled, autoFocus, variant = "secondary", title }: ButtonProps) {
  const classes = ["kit-button", `kit-button-${variant}`, className].filter(Boolean).join(" ");
  return (
    <button
      type="button"
      className={classes}
      disabled={disabled}
      autoFocus={autoFocus}
      title={title}
      onClick={(e) => {
        e.preventDefault();
        onClick?.(e);
      }}
    >
      {children}
    </button>
  );
}
