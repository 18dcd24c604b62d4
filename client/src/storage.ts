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

export type TextSize = "small" | "normal" | "big";

/** The stored text size, "normal" unless another was chosen. */
export function textSize(): TextSize {
  const value = load("size");
  return value === "small" || value === "big" ? value : "normal";
}

/** Sets the text size on the root element and stores it. */
export function setTextSize(value: TextSize): void {
  save("size", value);
  document.documentElement.setAttribute("data-size", value);
}

/** Sets the stored theme and text size on the root element. */
export function applyPrefs(): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", theme());
  root.setAttribute("data-size", textSize());
}

// One-shot marks live in the tab's session storage and count for a minute: long enough for the
// page a form post leads to, not for a later visit.
const markLife = 60_000;

/** Leaves a mark for the next page of this tab (a form post about to leave the page). */
export function mark(key: string): void {
  try {
    window.sessionStorage.setItem(key, String(Date.now()));
  } catch {
    // Without storage the next page just says nothing.
  }
}

/** Whether a fresh mark was left under key; the mark is removed either way. */
export function takeMark(key: string): boolean {
  try {
    const at = Number(window.sessionStorage.getItem(key));
    window.sessionStorage.removeItem(key);
    const age = Date.now() - at;
    return at > 0 && age >= 0 && age < markLife;
  } catch {
    return false;
  }
}
