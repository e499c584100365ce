import { useSyncExternalStore } from "react";

const QUERY = "(prefers-reduced-motion: reduce)";

function subscribe(callback: () => void): () => void {
  if (typeof matchMedia !== "function") return () => {};
  const list = matchMedia(QUERY);
  list.addEventListener("change", callback);
  return () => list.removeEventListener("change", callback);
}

const current = () => typeof matchMedia === "function" && matchMedia(QUERY).matches;

/** Whether the system asks for reduced motion; the view re-renders when that changes. */
export function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribe, current);
}
