/** The update banner; it shows itself when an update state is to be shown. Built by its own issue. */
export function UpdateBanner() {
  return null;
}
