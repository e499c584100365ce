// Native events the page listens to, one subscribe function per event.
import { listen, type BridgeEvent } from "./bridge";
import { devMode } from "./platform";

/**
 * Subscribes to an event of the framework's bus. The returned function stops
 * listening; called before the subscription is in place, it waits for it and
 * then removes it. In development mode nothing is subscribed.
 */
export function subscribe(event: string, handler: (e: BridgeEvent) => void): () => void {
  if (devMode) return () => {};
  let stopped = false;
  const unlisten = listen(event, (e) => {
    if (!stopped) handler(e);
  }).catch((error: unknown) => {
    console.warn(`couldn't listen to ${event}`, error);
    return () => {};
  });
  return () => {
    stopped = true;
    void unlisten.then((stop) => stop());
  };
}

/** Wakes a caller whenever a scan or rescan ends (`scan-finished`); the payload is not used. */
export function onScanFinished(callback: () => void): () => void {
  return subscribe("scan-finished", () => callback());
}

/**
 * Tells when the administrator measurement's elevated program runs (`admin-scan-running`,
 * payload null): the password was given and root measures now.
 */
export function onAdminScanRunning(callback: () => void): () => void {
  return subscribe("admin-scan-running", () => callback());
}
