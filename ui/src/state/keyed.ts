// Named atoms and selectors over Jotai. Every atom and selector of the page
// has a fixed string key; the registry keeps them unique and lets tests and
// tools look them up by key.
import { atom, type Atom, type Getter, type PrimitiveAtom } from "jotai";

const registry = new Map<string, Atom<unknown>>();

function register<A extends Atom<unknown>>(key: string, a: A): A {
  if (registry.has(key)) throw new Error(`duplicate state key ${key}`);
  a.debugLabel = key;
  registry.set(key, a);
  return a;
}

/** A writable atom under `key` holding `initial` until it is written. */
export function keyedAtom<T>(key: string, initial: T): PrimitiveAtom<T> {
  return register(key, atom(initial));
}

/**
 * A read-only selector under `key`: a pure function of other atoms and
 * selectors. The store recomputes it when one of its inputs changes and hands
 * every reader the same value until then.
 */
export function keyedSelector<T>(key: string, read: (get: Getter) => T): Atom<T> {
  return register(key, atom(read));
}

/** The atom or selector registered under `key`, if any. */
export function stateByKey(key: string): Atom<unknown> | undefined {
  return registry.get(key);
}

/** Every registered key, in registration order. */
export function stateKeys(): string[] {
  return [...registry.keys()];
}
