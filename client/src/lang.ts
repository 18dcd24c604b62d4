// The language export of the page (the global `lng`) and look-ups in it.

/** Texts by entry name, as the server exports them. */
export type Lng = Record<string, string>;

let current: Lng = {};

/** Makes the given export the one `text` reads (every component start passes its `lng`). */
export function setLng(lng: Lng | undefined): void {
  if (lng && typeof lng === "object") current = lng;
}

/** The text of an entry; the entry name itself when the export lacks it, as on the server. */
export function text(name: string): string {
  const value = current[name];
  return typeof value === "string" ? value : name;
}
