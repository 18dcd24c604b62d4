// Keyboard focus helpers for dialogs, drop-down menus and the phone menu.

const focusable =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
  'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The elements inside root that Tab reaches, in document order. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusable)).filter(
    (e) => e.getClientRects().length > 0,
  );
}

/** Keeps Tab and Shift+Tab inside root; call from its keydown handler. */
export function trapTab(root: HTMLElement, e: KeyboardEvent): void {
  if (e.key !== "Tab") return;
  const list = focusables(root);
  if (list.length === 0) {
    e.preventDefault();
    return;
  }
  const first = list[0];
  const last = list[list.length - 1];
  const active = document.activeElement;
  if (e.shiftKey && (active === first || !root.contains(active))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (active === last || !root.contains(active))) {
    e.preventDefault();
    first.focus();
  }
}

/**
 * Moves the focus among a menu's items for ArrowDown, ArrowUp (both wrapping), Home and End;
 * true when the key was one of them.
 */
export function moveInMenu(items: HTMLElement[], e: KeyboardEvent): boolean {
  const at = items.indexOf(document.activeElement as HTMLElement);
  const to =
    e.key === "ArrowDown" ? at + 1
    : e.key === "ArrowUp" ? at - 1
    : e.key === "Home" ? 0
    : e.key === "End" ? items.length - 1
    : null;
  if (to === null) return false;
  e.preventDefault();
  items[(to + items.length) % items.length]?.focus();
  return true;
}
