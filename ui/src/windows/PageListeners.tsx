import { useEffect } from "react";

import { installPreferenceSync } from "../settings/preferences";
import { installSettingsShortcut } from "../app/shell";

/** Installs PreferenceSync and the settings shortcut while the page's root view is mounted. */
export function PageListeners() {
  useEffect(() => {
    const removeSync = installPreferenceSync();
    const removeShortcut = installSettingsShortcut();
    return () => {
      removeSync();
      removeShortcut();
    };
  }, []);
  return null;
}
