// `updateService`: the update commands and the menu's check event, one thin
// wrapper each over the bridge. Failures pass through unchanged.
import { invoke, listen, newChannel } from "../app/bridge";
import { devMode } from "../app/platform";

/** The native answer of `update_check`. */
export interface UpdateStatus {
  status: "disabled" | "not_due" | "up_to_date" | "available";
  /** The version offered (`available`). */
  version?: string;
  /** The running version (`up_to_date`, `available`). */
  current?: string;
  /** The offered version is the one the user dismissed (`available`). */
  dismissed?: boolean;
  /** The update can be installed by the program itself (`available`). */
  in_place?: boolean;
}

/** One progress message of `update_download`: bytes so far, and the total when the server gave one. */
export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

export interface UpdateService {
  check(manual: boolean): Promise<UpdateStatus>;
  dismiss(version: string): Promise<unknown>;
  download(onProgress: (progress: DownloadProgress) => void): Promise<unknown>;
  restart(): Promise<unknown>;
  /** Calls off the administrator prompt a restart waits for. */
  cancelPrompt(): Promise<unknown>;
  /** Listens for the menu's "Check for updates…"; resolves to the function that stops listening. */
  onMenuCheck(callback: () => void): Promise<() => void>;
}

export const updateService: UpdateService = {
  check: (manual) =>
    devMode ? Promise.resolve({ status: "disabled" }) : invoke<UpdateStatus>("update_check", { manual }),
  dismiss: (version) => invoke("update_dismiss", { version }),
  download: (onProgress) => {
    const channel = newChannel();
    if (channel) channel.onmessage = (message) => onProgress(message as DownloadProgress);
    return invoke("update_download", { onProgress: channel });
  },
  restart: () => invoke("update_restart"),
  cancelPrompt: () => invoke("admin_prompt_cancel"),
  onMenuCheck: (callback) => (devMode ? Promise.resolve(() => {}) : listen("check-for-updates", () => callback())),
};
