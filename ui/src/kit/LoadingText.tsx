import { useState } from "react";

interface Entry {
  key: number;
  text: string;
}

/**
 * A text that slides when it changes: the previous text leaves downwards
 * while the new one comes in from above, in the same grid cell. The first
 * text does not animate.
 */
export function LoadingText({ text }: { text: string }) {
  const [state, setState] = useState<{ current: Entry; previous: Entry | null; animate: boolean }>({
    current: { key: 0, text },
    previous: null,
    animate: false,
  });
  if (state.current.text !== text) {
    // Adjusting state while rendering: React re-renders at once with it.
    setState({ current: { key: state.current.key + 1, text }, previous: state.current, animate: true });
  }
  return (
    <span className="kit-loading-text">
      {state.previous && (
        <span key={state.previous.key} className="kit-loading-text-line loading-text-out" aria-hidden="true">
          {state.previous.text}
        </span>
      )}
      <span
        key={state.current.key}
        className={`kit-loading-text-line${state.animate ? " loading-text-in" : ""}`}
        onAnimationEnd={(e) => {
          if (e.animationName === "loading-text-in") setState((s) => ({ ...s, previous: null }));
        }}
      >
        {state.current.text}
      </span>
    </span>
  );
}
