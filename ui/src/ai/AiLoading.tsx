import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { LoadingText } from "../kit/LoadingText";

/** How long each loading message stays, in ms. */
export const LOADING_MESSAGE_MS = 5_000;

/**
 * The status of a pending AI request: a hidden text for assistive technology
 * and a spinner whose text walks through a list of light-hearted messages,
 * one every 5 s, wrapping. It starts at the first message when mounted: key
 * it by whatever starts the wait afresh.
 */
export function AiLoading({ label, messagesKey }: { label: string; messagesKey: string }) {
  const { t } = useTranslation();
  const [index, setIndex] = useState(0);
  const messages = t(messagesKey, { returnObjects: true }) as unknown;
  const list = Array.isArray(messages) ? (messages as string[]) : [];
  const count = list.length;

  useEffect(() => {
    if (count < 2) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), LOADING_MESSAGE_MS);
    return () => clearInterval(timer);
  }, [count]);

  return (
    <div className="ai-loading" role="status">
      <span className="visually-hidden">{label}</span>
      {/* The kit's spinner, 24 px, with the rolling message under the ring. */}
      <span className="kit-spinner ai-spinner" aria-hidden="true">
        <span className="kit-spinner-ring" />
        <LoadingText text={list[index % Math.max(count, 1)] ?? ""} />
      </span>
    </div>
  );
}
