// What both AI views do with a failure and with a remover's help page.
import { backendApi } from "../app/api";
import { i18n, t } from "../i18n";
import { aiErrorKey, isHttpsAddress } from "./insights";

/** The text of an AI failure in the current language. */
export function aiErrorText(failure: unknown): string {
  return t(aiErrorKey(failure, (key) => i18n.exists(key)));
}

/** Opens a remover's help page through `open_path`: an https address only; anything else fails without a call. */
export function openGuide(guide: string): Promise<unknown> {
  return isHttpsAddress(guide) ? backendApi.openPath(guide) : Promise.reject(new Error("not an https address"));
}
