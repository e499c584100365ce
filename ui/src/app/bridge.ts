// The one place that touches the bridge object the native side injects
// (`window.__TESSARINE__`). Everything else calls the typed functions of
// api.ts, ai.ts, analytics.ts and events.ts.

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface TessarineChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
}

export interface TessarineBridge {
  label: string;
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  Channel: new () => TessarineChannel;
}

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

function bridge(): TessarineBridge | undefined {
  return (globalThis as { __TESSARINE__?: TessarineBridge }).__TESSARINE__;
}

/**
 * Invokes a command with a JSON object of arguments ({} when none). Resolves
 * with the answer (null when none); rejects with the failure value itself,
 * normally the native string code or message. Without a bridge (a page opened
 * outside the application) it rejects with "Failed to make request".
 */
export const invoke: Invoke = <T>(command: string, args: Record<string, unknown> = {}) => {
  const b = bridge();
  if (!b) return Promise.reject("Failed to make request");
  return b.invoke(command, args) as Promise<T>;
};

/**
 * Listens to an event of the framework's event bus. Resolves with the
 * function that stops listening. Without a bridge nothing is subscribed.
 */
export function listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.resolve(() => {});
  return b.listen(event, handler);
}

/** Emits an event to every window. Without a bridge nothing happens. */
export function emit(event: string, payload?: unknown): Promise<void> {
  const b = bridge();
  if (!b) return Promise.resolve();
  return b.emit(event, payload);
}

/** A channel for a command's progress messages; null without a bridge. */
export function newChannel(): TessarineChannel | null {
  const b = bridge();
  return b ? new b.Channel() : null;
}
