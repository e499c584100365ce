// The settings page's fixed addresses and the version it shows. The product's
// store page, support mailbox and web site are configuration values that this
// build does not have yet: an empty address makes its row a disabled "TODO".

/** The version shown in the footer, the same as the native configuration's. */
export const APP_VERSION = "1.0.2";

export interface SettingsLinks {
  storePage: string;
  supportMailbox: string;
  webSite: string;
}

export const SETTINGS_LINKS: SettingsLinks = { storePage: "", supportMailbox: "", webSite: "" };

export interface SettingsAddresses {
  store: string;
  review: string;
  support: string;
  terms: string;
  privacy: string;
}

/** Every address of the page; each is empty when what it is built from is. */
export function settingsAddresses(links: SettingsLinks): SettingsAddresses {
  const site = links.webSite.replace(/\/+$/, "");
  return {
    store: links.storePage,
    review: links.storePage && `${links.storePage}?action=write-review`,
    support: links.supportMailbox && `mailto:${links.supportMailbox}?subject=Tessarine%20support`,
    terms: site && `${site}/terms/`,
    privacy: site && `${site}/privacy/`,
  };
}
