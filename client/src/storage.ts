// Browser storage of the client and the page preferences it holds (theme, text size).

/** The stored text of a key, or "" when absent or when storage is unavailable. */
export function load(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

/** Stores a text under a key; storage errors (private mode, quota) are ignored. */
export function save(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Preferences are a convenience: the page works without them.
  }
}

export type Theme = "light" | "dark";

/** The stored theme, "light" unless "dark" was chosen. */
export function theme(): Theme {
  return load("theme") === "dark" ? "dark" : "light";
}

/** Sets the theme on the root element and stores it. */
export function setTheme(value: Theme): void {
  save("theme", value);
  document.documentElement.setAttribute("data-theme", value);
}

/** Sets the stored theme and text size on the root element. */
export function applyPrefs(): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", theme());
  root.setAttribute("data-size", load("size") || "normal");
}
