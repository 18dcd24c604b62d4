// Keyboard of the grid: moving the current row across pages, opening, checking, deleting it.
// Arrows, Home, End and the page keys move; Enter opens, Space checks, Delete deletes, the menu
// key (or Shift+F10) opens the row's menu.
import type { Select } from "./listing";

/** What the keys act on; an absent action leaves its key to the page. */
export interface GridKeys {
  grid: HTMLTableElement | null;
  /** Rows on the page, the current one, the page number. */
  count: number;
  cur: number;
  page: number;
  moveTo: (index: number) => void;
  goPage: (n: number, at?: Select["at"]) => void;
  open: (index: number) => void;
  toggle?: (index: number) => void;
  remove?: (index: number) => void;
  menu?: (index: number, anchor: HTMLElement) => void;
}

/** The grid's keydown handler; keys pressed inside a cell's controls are left alone. */
export function onGridKey(e: KeyboardEvent, k: GridKeys) {
  if (e.target !== k.grid) return;
  const { cur, page } = k;
  const last = k.count - 1;
  const handled = () => e.preventDefault();
  switch (e.key) {
    case "ArrowDown":
      handled();
      if (cur >= last) k.goPage(page + 1, "first");
      else k.moveTo(cur + 1);
      break;
    case "ArrowUp":
      handled();
      if (cur <= 0) k.goPage(page - 1, "last");
      else k.moveTo(cur - 1);
      break;
    case "Home":
      handled();
      k.moveTo(0);
      break;
    case "End":
      handled();
      k.moveTo(last);
      break;
    case "PageDown":
      handled();
      k.goPage(page + 1, "first");
      break;
    case "PageUp":
      handled();
      k.goPage(page - 1, "first");
      break;
    case "Enter":
      handled();
      k.open(cur);
      break;
    case " ":
      if (k.toggle && cur <= last) {
        handled();
        k.toggle(cur);
      }
      break;
    case "Delete":
      if (k.remove && cur <= last) {
        handled();
        k.remove(cur);
      }
      break;
    case "ContextMenu":
    case "F10":
      if (e.key === "F10" && !e.shiftKey) break;
      handled();
      {
        const button = k.grid?.querySelector<HTMLElement>(".is-current .row-menu");
        if (button && k.menu) k.menu(cur, button);
      }
      break;
  }
}
