/** The hide confirmation; it shows itself for a hide request. Built by its own issue. */
export function HideConfirmation() {
  return null;
}
