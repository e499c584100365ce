import { useStore, type Atom } from "jotai";
import { useCallback, useSyncExternalStore } from "react";

/**
 * An atom's value for a view that must show the same tree as every other
 * view reading through this hook at each moment (the chart's rings and the
 * sidebar's size and colour dots). The tree answers are committed as React
 * transitions, which render in slices: views subscribed to the store one by
 * one could each render a different answer in one commit, the sidebar one
 * total and the chart another. Read here, a change while a render is under
 * way renders them again together, from one state of the store.
 */
export function useShownValue<T>(atom: Atom<T>): T {
  const store = useStore();
  const subscribe = useCallback((changed: () => void) => store.sub(atom, changed), [store, atom]);
  const read = useCallback(() => store.get(atom), [store, atom]);
  return useSyncExternalStore(subscribe, read, read);
}
