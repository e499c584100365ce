// The page's entry, the same for both windows: "index.html" renders the main
// view, "index.html?settings" the settings page. Importing the modules below
// sets up the platform constants, the text catalogue with the document's
// language, and the theme store, in that order, before anything is drawn.
import "./app/platform";
import "./i18n";
import "./settings/theme";

import "@fontsource-variable/geist";
import "@fontsource-variable/geist-mono";
import "./kit/styles.css";
import "./app/app.css";
import "./results/results.css";
import "./scan/scan.css";
import "./start/start.css";

import { Provider } from "jotai";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { installContextMenuSuppression, installErrorListeners } from "./app/shell";
import { pageStore } from "./state/page";
import { MainView } from "./windows/MainView";
import { SettingsWindow } from "./windows/SettingsWindow";

installErrorListeners();
const query = new URLSearchParams(window.location.search);
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Provider store={pageStore}>{query.has("settings") ? <SettingsWindow /> : <MainView />}</Provider>
  </StrictMode>,
);
installContextMenuSuppression();
