// The system notification side of the scan toast: the permission, asking for
// it, the system's notification settings, and the notification posted when a
// scan finishes while the window does not have the focus. Every failure is
// absorbed here. In development mode nothing reaches a native side: the
// permission comes from the test hook `__TESSARINE_E2E_NOTIFY_PERMISSION__`.
import { invoke } from "../app/bridge";
import { isWindowFocused } from "../app/framework";
import { devMode } from "../app/platform";

/** "granted", "denied", "prompt" or "unknown" (the state could not be read). */
export type NotificationPermission = string;

/** Whether a finished scan may post a notification. */
export function canNotify(permission: NotificationPermission | null): boolean {
  return permission === "granted" || permission === "unknown";
}

function devPermission(): NotificationPermission {
  const hook = (window as { __TESSARINE_E2E_NOTIFY_PERMISSION__?: unknown }).__TESSARINE_E2E_NOTIFY_PERMISSION__;
  return typeof hook === "string" ? hook : "prompt";
}

export async function readNotificationPermission(): Promise<NotificationPermission> {
  if (devMode) return devPermission();
  try {
    return await invoke<string>("notification_permission");
  } catch {
    return "unknown";
  }
}

export async function askNotificationPermission(): Promise<NotificationPermission> {
  if (devMode) return "granted";
  try {
    return await invoke<string>("request_notification_permission");
  } catch {
    return "unknown";
  }
}

export function showNotificationSettings(): void {
  if (devMode) return;
  invoke("open_notification_settings").catch(() => {});
}

/** Posts the notification unless this window has the focus; failures end the attempt silently. */
export async function notifyScanFinished(title: string, body: string): Promise<void> {
  if (devMode) return;
  try {
    if (await isWindowFocused()) return;
    await invoke("send_scan_notification", { title, body });
  } catch {
    // The toast in the window says the same.
  }
}
