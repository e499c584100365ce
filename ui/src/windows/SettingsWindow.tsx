import { SettingsPage } from "../settings/SettingsPage";
import { PageListeners } from "./PageListeners";

/** The settings window's page: the settings, kept in step with the main window. */
export function SettingsWindow() {
  return (
    <>
      <PageListeners />
      <SettingsPage />
    </>
  );
}
