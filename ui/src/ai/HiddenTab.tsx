/** The Hidden tab of the results sidebar: the hidden items. Built by its own issue. */
export function HiddenTab() {
  return null;
}
