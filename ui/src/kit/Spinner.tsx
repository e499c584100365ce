import { useTranslation } from "react-i18next";

export interface SpinnerProps {
  text?: string;
  className?: string;
}

/** A turning ring followed by a text, "Loading..." when none is given. */
export function Spinner({ text, className }: SpinnerProps) {
  const { t } = useTranslation();
  return (
    <span className={["kit-spinner", className].filter(Boolean).join(" ")}>
      <span className="kit-spinner-ring" aria-hidden="true" />
      <span>{text ?? t("app.loading")}</span>
    </span>
  );
}
